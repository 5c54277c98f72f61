// SIGTERM and SIGINT to the real server process end it as "File" > "Exit" does: every client is
// disconnected, the store commits what is pending and closes ("Database closed" in the log), and the process
// ends with status 0, with every save it received on disk.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "GameMessages.h"
#include "GamePlayer.h"
#include "ServerProcess.h"
#include "SystemSettings.h"
#include "TemporaryFolder.h"

using namespace systest;

namespace {

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything in the data folder's files whose name ends with the given name.
std::string filesNamed(const std::string& folder, const std::string& name) {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().filename() == name) all += readAll(entry.path());
    }
    return all;
}

TEST(StopBySignalTest, TermAndIntEndTheServerAsExitDoes) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(number));
        TemporaryFolder folder("vorlheim-signal");
        const std::string data = folder.sub("data", true);
        ServerProcess process(server, data, folder.sub("server-output.txt"));
        process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "signal-admin");
        ASSERT_TRUE(process.start({"-debug"})) << process.output();

        GamePlayer player(process.port(), "signalled", "pw", 15000);
        ASSERT_TRUE(player.enter()) << player.lastError;
        ASSERT_TRUE(player.call(GameMessages::herocreate("<hero name=\"Sig\" level=\"1\"/>"), "herocreate"))
            << player.lastError;
        // The last save is not waited for: the signal follows it at once.
        ASSERT_TRUE(player.wire().send(GameMessages::herosave("<hero name=\"Sig\" level=\"2\"/>", true)));
        ASSERT_TRUE(player.wire().send(GameMessages::ping()));
        ASSERT_TRUE(player.wire().receive(15000)) << "no ping reply";

        ASSERT_TRUE(process.signal(number));
        ASSERT_TRUE(process.waitForExit(30000)) << "still running after the signal";
        EXPECT_EQ(process.exitDescription(), "exit status 0") << process.output();
        EXPECT_FALSE(player.wire().receive(5000));
        EXPECT_TRUE(player.wire().isClosed());

        std::string log;
        for (const auto& entry : std::filesystem::directory_iterator(data + "/logs"))
            log += readAll(entry.path());
        const size_t disconnected = log.find("Client disconnected");
        const size_t closed = log.find("Database closed");
        EXPECT_NE(disconnected, std::string::npos) << log;
        ASSERT_NE(closed, std::string::npos) << log;
        EXPECT_LT(disconnected, closed);
        EXPECT_EQ(log.find('\n', closed), log.size() - 1) << "something was logged after the store closed";
        EXPECT_EQ(filesNamed(data, "herodata.xml"), "<hero name=\"Sig\" level=\"2\"/>\n");
    }
}

}  // namespace
