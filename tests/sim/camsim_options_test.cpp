// The simulated camera's start as a user meets it: options and config-file
// lines that it refuses, each with a message naming what was written and
// what it accepts; --help and --version; the start line; and the state
// file's checks: a folder that cannot take it is an error at start, and a
// file that fails to load is kept aside rather than overwritten.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"

namespace {

class CamsimOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char templ[] = "/tmp/camsim_options_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        if (DIR *d = opendir(dir_.c_str())) {
            while (struct dirent *e = readdir(d))
                if (e->d_name[0] != '.') {
                    std::string p = dir_ + "/" + e->d_name;
                    if (unlink(p.c_str()) != 0) rmdir(p.c_str());
                }
            closedir(d);
        }
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string &name, const std::string &text) {
        std::string path = dir_ + "/" + name;
        FILE *f = fopen(path.c_str(), "w");
        if (f != nullptr) {
            fputs(text.c_str(), f);
            fclose(f);
        }
        return path;
    }
    // "{dir}" in an argument or an expected text stands for the test's folder.
    std::string Expand(std::string text) const {
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir_);
        return text;
    }
    std::string dir_;
};

TEST_F(CamsimOptionsTest, RefusedSettingsNameWhatWasWrittenAndWhatItAccepts) {
    const std::string long_secret(32, 's');
    Write("plain_file", "x");
    Write("zero_channels.conf", "user=admin\nchannels=0\n");
    Write("unknown_key.conf", "colour=blue\n");
    Write("long_password.conf", "password=" + long_secret + "\n");
    Write("no_equals.conf", "password=p\nchannels 2\n");
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *message;  // the whole message line on standard error
    } cases[] = {
        {"no password anywhere", {"--listen", "127.0.0.1:1"},
         "the device account needs a password: give --password PASS, or password=PASS in a --config FILE (make run "
         "uses sim/camsim.conf, whose demo password is for loopback use)"},
        {"negative thread count", {"--password", "p", "--max-threads", "-1"},
         "--max-threads: \"-1\" is not a whole number from 1 to 256"},
        {"channels out of range", {"--password", "p", "--channels=17"},
         "--channels: \"17\" is not a whole number from 1 to 16"},
        {"request limit not a number", {"--password", "p", "--request-limit", "10s"},
         "--request-limit: \"10s\" is not a whole number from 1 to 3600"},
        {"address without a port", {"--password", "p", "--listen", "127.0.0.1"},
         "--listen: \"127.0.0.1\" is not an IPv4 address and a port from 1 to 65535"},
        {"wireless address of a name", {"--password", "p", "--wireless", "camera.local"},
         "--wireless: \"camera.local\" is not an IPv4 address"},
        {"password too long", {"--password", long_secret}, "--password: expects 1 to 31 characters"},
        {"value missing at the end", {"--password", "p", "--channels"},
         "--channels needs a value: a whole number from 1 to 16"},
        {"value missing before another option", {"--password", "p", "--state", "--verbose"},
         "--state needs a value: a file name"},
        {"unknown option", {"--password", "p", "--frobnicate"}, "unknown option \"--frobnicate\" (see --help)"},
        {"config line out of range", {"--password", "p", "--config", "{dir}/zero_channels.conf"},
         "{dir}/zero_channels.conf:2: channels: \"0\" is not a whole number from 1 to 16"},
        {"config key unknown", {"--password", "p", "--config", "{dir}/unknown_key.conf"},
         "{dir}/unknown_key.conf:1: unknown setting \"colour\" (see --help for the keys)"},
        {"config password too long", {"--config", "{dir}/long_password.conf"},
         "{dir}/long_password.conf:1: password: expects 1 to 31 characters"},
        {"config line without =", {"--config", "{dir}/no_equals.conf"}, "{dir}/no_equals.conf:2: expected key=value"},
        {"config file missing", {"--config", "{dir}/missing.conf"},
         "--config {dir}/missing.conf: cannot read it: No such file or directory"},
        {"log and verbose together", {"--password", "p", "--log", "{dir}/x.log", "--verbose"},
         "--log and --verbose exclude each other"},
        {"state folder missing", {"--password", "p", "--state", "{dir}/none/state"},
         "--state {dir}/none/state: the folder {dir}/none does not exist"},
        {"state folder a file", {"--password", "p", "--state", "{dir}/plain_file/state"},
         "--state {dir}/plain_file/state: {dir}/plain_file is not a folder"},
        {"state file a folder", {"--password", "p", "--state", "{dir}"}, "--state {dir}: not a regular file"},
        {"log folder missing", {"--password", "p", "--listen", "127.0.0.1:1", "--log", "{dir}/none/camsim.log"},
         "--log {dir}/none/camsim.log: cannot open it: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(Expand(a));
        Finished f = RunCamsimToExit(args);
        ASSERT_TRUE(f.exited) << f.out << f.err;
        EXPECT_EQ(f.code, 2) << f.err;
        EXPECT_EQ(f.err, "onvif-camsim: " + Expand(c.message) + "\n");
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err.find(long_secret), std::string::npos) << "a password was repeated";
    }
}

TEST_F(CamsimOptionsTest, VersionAndHelpNeedNothingElse) {
    Finished version = RunCamsimToExit({"--version"});
    ASSERT_TRUE(version.exited);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string("onvif-camsim ") + ONVIFDEV_VERSION + "\n");

    // --help wins over a bad option, and lists every option with its default
    Finished help = RunCamsimToExit({"--channels", "99", "--help"});
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    for (const char *option :
         {"--config FILE", "--listen ADDR:PORT", "--event-listen ADDR:PORT", "--wireless ADDR", "--channels N",
          "--max-threads N", "--request-limit SECONDS", "--user NAME", "--password PASS", "--state FILE", "--log FILE",
          "--verbose", "--notify-any", "--version", "--help"})
        EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    EXPECT_EQ(Occurrences(help.out, "default: "), 13u) << help.out;
    EXPECT_NE(help.out.find("a whole number from 1 to 16; default: 1\n"), std::string::npos) << help.out;
}

// Options on the command line win over the config file, and the start line
// says what the camera runs with.
TEST_F(CamsimOptionsTest, StartLineSaysWhatTheCameraRunsWith) {
    const char kAddress[] = "127.0.0.121";
    Camsim sim;
    sim.verbose = false;
    ASSERT_TRUE(sim.MakeDir());
    FILE *f = fopen(sim.config.c_str(), "a");
    ASSERT_NE(f, nullptr);
    fputs("channels=3\nmax_threads=5\n", f);
    fclose(f);
    int port = 0;
    std::string library_log = sim.dir + "/library.log";
    ASSERT_TRUE(StartCamsimOn(sim, kAddress, &port, {"--channels", "2", "--log", library_log}))
        << ReadFile(sim.log);
    ASSERT_TRUE(sim.WaitForLog("onvif-camsim: serving", 10000)) << ReadFile(sim.log);
    std::string line = ReadFile(sim.log);
    line = line.substr(0, line.find('\n'));
    std::string expected = std::string("onvif-camsim: serving ") + kAddress + ":" + std::to_string(port) +
                           ", events " + kAddress + ":60987; version " + ONVIFDEV_VERSION +
                           ", 2 channel(s), user " + kCamsimUser +
                           ", settings from the defaults, kept in memory only, 4 workers, up to ";
    EXPECT_EQ(line.substr(0, expected.size()), expected);
    EXPECT_NE(line.find(" connections at once; library log " + library_log), std::string::npos) << line;
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000));
}

std::string StatePost(const char *address) {
    TokenOptions token;
    token.user = kCamsimUser;
    token.password = kCamsimPassword;
    return SoapPost(address, "/onvif/device_service",
                    Envelope("<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/location/aside</tds:ScopeItem>"
                             "</tds:AddScopes>",
                             SecurityHeader(token)));
}

// A state file that fails to load is renamed aside before the defaults are
// saved over its name; a restart then loads what was saved.
TEST_F(CamsimOptionsTest, AStateFileThatFailsToLoadIsKeptAside) {
    const char kAddress[] = "127.0.0.52";
    const std::string garbage = "not a state file of this camera\n";
    const std::string state = Write("state.bin", garbage);
    Camsim sim;
    int port = 0;
    ASSERT_TRUE(StartCamsimOn(sim, kAddress, &port, {"--state", state})) << ReadFile(sim.log);
    ASSERT_TRUE(sim.WaitForLog("host: state file " + state + " could not be loaded: kept as " + state + ".rejected-",
                               10000))
        << ReadFile(sim.log);
    EXPECT_NE(ReadFile(sim.log).find("settings from the defaults (state file kept aside)"), std::string::npos);
    std::vector<std::string> aside;
    if (DIR *d = opendir(dir_.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strncmp(e->d_name, "state.bin.rejected-", 19) == 0) aside.push_back(dir_ + "/" + e->d_name);
        closedir(d);
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0]), garbage);

    std::string reply = Exchange(kAddress, port, StatePost(kAddress));
    ASSERT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    for (long end = MonotonicMs() + 5000; ReadFile(state) == garbage && MonotonicMs() < end;) usleep(20 * 1000);
    EXPECT_NE(ReadFile(state), garbage) << "the change was not saved";
    EXPECT_EQ(ReadFile(aside[0]), garbage);
    ASSERT_TRUE(sim.Stop(SIGTERM, 10000));

    Camsim again;
    ASSERT_TRUE(StartCamsimOn(again, kAddress, &port, {"--state", state})) << ReadFile(again.log);
    ASSERT_TRUE(again.WaitForLog("onvif-camsim: serving", 10000));
    EXPECT_NE(ReadFile(again.log).find("settings from the state file,"), std::string::npos) << ReadFile(again.log);
    ASSERT_TRUE(again.Stop(SIGTERM, 10000));
}

// The folder is made read-only for the camera alone, in a mount namespace
// of its own (which needs root or user namespaces).
TEST_F(CamsimOptionsTest, AStateFolderThatCannotTakeTheFileIsAnErrorAtStart) {
    const std::string folder = dir_ + "/readonly";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Camsim sim;
    sim.readonly_dir = folder;
    ASSERT_TRUE(sim.Start(CamsimPath(), "127.0.0.53", FreePort("127.0.0.53"), kCamsimEventPort,
                          {"--state", folder + "/state.bin"}));
    ASSERT_TRUE(sim.WaitForExit(20000)) << ReadFile(sim.log);
    if (WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 125) GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 2) << sim.status;
    std::string log = ReadFile(sim.log);
    EXPECT_TRUE(StartsWith(log, "onvif-camsim: --state " + folder + "/state.bin: the folder " + folder +
                                    " is not writable: Read-only file system\n"))
        << log;
}

}  // namespace
