// GDB itself against the fake core: the handshake, the target description and the packets a
// real client sends, in both all-stop and non-stop mode.
#include "tests/unit/gdb/gdb_server_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace morvane::test {
namespace {

std::string run_gdb(const std::string& args)
{
    const std::string cmd = "timeout 60 gdb-multiarch -nx -batch " + args + " 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// GDB fed its commands on stdin: its event loop runs between them, so a background continue
// and an interrupt are carried out as at a prompt (under -batch they are not).
std::string run_gdb_script(const std::string& script)
{
    const std::string path = "/tmp/morvane-gdb-script-" + std::to_string(::getpid()) + ".out";
    const std::string cmd = "timeout 60 gdb-multiarch -nx -q >" + path + " 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "w")) {
        std::fputs(script.c_str(), p);
        ::pclose(p);
    }
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    std::remove(path.c_str());
    return out;
}

bool have_gdb() { return std::system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

TEST_F(GdbServerTest, GdbMultiarchDrivesTheFakeCore)
{
    if (!have_gdb())
        GTEST_SKIP() << "gdb-multiarch is not installed (apt-get install gdb-multiarch; ./morvane deps does it)";
    start(waiting());
    const std::string port = std::to_string(port_);
    const std::string out = run_gdb("-ex 'target remote 127.0.0.1:" + port + "'" +
                                    " -ex 'info registers pc sp xpsr'"
                                    " -ex 'set var *(unsigned*)0x20200004 = 0x5a5aa5a5'"
                                    " -ex 'stepi'"
                                    " -ex 'info registers pc'"
                                    " -ex 'break *0x1100'"
                                    " -ex 'continue'"
                                    " -ex 'x/1xw 0x20200008'"
                                    " -ex 'delete' -ex 'hbreak *0x1200'"
                                    " -ex 'continue'"
                                    " -ex 'detach'");
    EXPECT_NE(out.find("pc             0x1000"), std::string::npos) << out;
    EXPECT_NE(out.find("sp             0x20208000"), std::string::npos) << out;
    EXPECT_NE(out.find("pc             0x1002"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 1, 0x00001100"), std::string::npos) << out;
    EXPECT_NE(out.find("0x20200008:\t0x5a5aa5a5"), std::string::npos) << out;
    EXPECT_NE(out.find("Hardware assisted breakpoint 2 at 0x1200"), std::string::npos) << out;
    EXPECT_NE(out.find("Breakpoint 2, 0x00001200"), std::string::npos) << out;
    EXPECT_NE(out.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << out;
    for (const char* bad : {"Remote failure", "Protocol error", "packet error", "Remote replied unexpectedly"})
        EXPECT_EQ(out.find(bad), std::string::npos) << out;

    // Non-stop, on a core halted at reset: continued in the background, it runs while GDB
    // reads its memory. (GDB stops a core that runs when it connects in non-stop mode, and in
    // batch mode never hears that it stopped, hence the fresh, halted start.)
    finish();
    server_.reset();
    target_.reset();
    stop_ = false;
    done_ = false;
    start(waiting());
    const std::string ns = run_gdb("-ex 'set non-stop on' -ex 'target remote 127.0.0.1:" + std::to_string(port_) + "'" +
                                   " -ex 'continue &' -ex 'info threads'"
                                   " -ex 'x/1dw 0x20200000' -ex 'shell sleep 0.2' -ex 'x/1dw 0x20200000'"
                                   " -ex 'interrupt' -ex 'shell sleep 0.2' -ex 'info threads'"
                                   " -ex 'x/1dw 0x20200000' -ex 'shell sleep 0.2' -ex 'x/1dw 0x20200000'"
                                   " -ex 'detach'");
    EXPECT_NE(ns.find("(running)"), std::string::npos) << ns;
    std::vector<long> ticks;
    for (size_t at = ns.find("0x20200000:"); at != std::string::npos; at = ns.find("0x20200000:", at + 1))
        ticks.push_back(std::stol(ns.substr(at + 12)));
    ASSERT_EQ(ticks.size(), 4u) << ns;
    EXPECT_GT(ticks[1], ticks[0]) << "the core ran while GDB read it\n" << ns;
    EXPECT_EQ(ticks[3], ticks[2]) << "the interrupted core stood still\n" << ns;
    for (const char* bad : {"Remote failure", "Protocol error", "packet error", "Remote replied unexpectedly"})
        EXPECT_EQ(ns.find(bad), std::string::npos) << ns;

    // All-stop at a prompt: continue in the background, then interrupt (^C on the wire).
    const std::string ctrl_c = run_gdb_script("set confirm off\ntarget remote 127.0.0.1:" + std::to_string(port_) +
                                              "\ncontinue &\nshell sleep 0.2\ninterrupt\nshell sleep 0.2\n"
                                              "print $pc > 0x1000\ndetach\n");
    EXPECT_NE(ctrl_c.find("received signal SIGINT"), std::string::npos) << ctrl_c;
    EXPECT_NE(ctrl_c.find("= 1"), std::string::npos) << ctrl_c;
}

} // namespace
} // namespace morvane::test
