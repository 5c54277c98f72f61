// The diagnostics of an administrator's broadcast: its text is un-escaped once more to read a command, and
// what one message writes still stays within 8 KiB.
#include <gtest/gtest.h>

#include <string>

#include "support/ServerHarness.h"
#include "support/TestClient.h"

namespace {

using testsupport::attribute;

class BroadcastDiagnosticsTest : public testsupport::ServerHarness {};

// A message whose other value fails to un-escape (4 KiB shown) and whose text un-escapes once but not twice:
// the second failure is the administrator's to hear of, in the reply, and writes nothing.
TEST_F(BroadcastDiagnosticsTest, AdministratorsTextFailingTwiceStaysWithinTheMessagesDiagnostics) {
    startServer();
    auto admin = adminWithHero("Overseer");
    const std::string message = "<msg id=\"broadcast\" message=\"" + std::string(5000, 'w') +
                                "&amp;\" level=\"1\" language=\"en\" x=\"" + std::string(5000, 'v') + "&\"/>";
    testing::internal::CaptureStdout();
    admin->send(message);
    const auto answer = admin->receive();
    const std::string written = testing::internal::GetCapturedStdout();
    EXPECT_EQ(attribute(answer, "error"), "Server was unable to parse the message.") << answer.value_or("");
    EXPECT_LT(written.size(), 8192u);
    EXPECT_NE(written.find("failed to parse:\n" + std::string(4096, 'v')), std::string::npos)
        << written.size();
    EXPECT_EQ(written.find("www"), std::string::npos) << written.size() << " bytes written";
}

}  // namespace
