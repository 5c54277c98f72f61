// SIGTERM and SIGINT to the real server process end it as "File" > "Exit" does: every client is
// disconnected, the store commits what is pending and closes ("Database closed" in the log), and the process
// ends with status 0, with every save it received on disk, also one whose commit is under way when the signal
// comes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// What the server has logged so far in the data folder.
std::string logOf(const std::string& data) {
    std::string log;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data + "/logs", error))
        log += readAll(entry.path());
    return log;
}

// The server under strace, which holds every sync call for two seconds: the signal comes while the
// configuration save's commit waits in its sync (its temporary file is there) and a second save of the file,
// taken by the server meanwhile, waits in the next batch; the stop must commit both before the process ends.
TEST(StopBySignalTest, ASignalDuringASlowCommitStillPutsTheSaveOnDisk) {
    const std::string server = SystemSettings::serverPath();
    if (server.empty()) GTEST_SKIP() << "no server binary in this build";
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    TemporaryFolder folder("vorlheim-signal-slow");
    const std::string data = folder.sub("data", true);
    ServerProcess process(server, data, folder.sub("server-output.txt"));
    process.setEnvironment("VORLHEIM_ADMIN_PASSWORD", "signal-admin");
    process.setWrapper({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync,syncfs", "-e",
                        "inject=fsync,fdatasync,syncfs:delay_enter=2000000"});
    ASSERT_TRUE(process.start({"-debug"}, 120000)) << process.output();
    // The signal goes to the server, the tracer's child.
    pid_t traced = -1;
    std::ifstream("/proc/" + std::to_string(process.pid()) + "/task/" + std::to_string(process.pid()) +
                  "/children") >>
        traced;
    ASSERT_GT(traced, 0);

    GamePlayer player(process.port(), "slow", "pw", 60000);
    ASSERT_TRUE(player.enter()) << player.lastError;
    ASSERT_TRUE(
        player.wire().send(GameMessages::compose("confdatasave", {}, std::string("<conf v=\"2\"/>"))));
    // Its temporary file is written before the sync that the tracer holds.
    auto underWay = [&] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".confdata.xml", 0) == 0) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!underWay() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(underWay()) << "the save's commit never started";
    // The second save is staged behind the running commit once the server has taken it: the log says so
    // before the message is handled, and the signal's stop is handled after it.
    ASSERT_TRUE(
        player.wire().send(GameMessages::compose("confdatasave", {}, std::string("<conf v=\"3\"/>"))));
    auto taken = [&] { return logOf(data).find("<conf v=\"3\"/>") != std::string::npos; };
    while (!taken() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(taken()) << "the second save never reached the server\n" << logOf(data);
    ASSERT_EQ(::kill(traced, SIGTERM), 0);
    ASSERT_TRUE(process.waitForExit(60000)) << "still running after the signal";
    EXPECT_EQ(process.exitDescription(), "exit status 0") << process.output();
    EXPECT_EQ(filesNamed(data, "confdata.xml"), "<conf v=\"3\"/>\n") << logOf(data);
    // The sessions were closed before the last commit: its outcome reaches nobody.
    EXPECT_FALSE(player.wire().receive(5000));
    EXPECT_TRUE(player.wire().isClosed());
}

}  // namespace
