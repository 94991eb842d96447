// Analyzers in one process share nothing: each opens the devices it listed through the
// backend that listed them, whatever another analyzer's listing found since, and each
// start on the default device asks afresh which backend serves. Through the shared
// library, with a private ALSA configuration whose device plays 1 kHz and a private
// sound server whose sink plays 4 kHz, so that the levels tell which backend captured.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "HostAnalyzer.h"
#include "PrivateAlsaConfig.h"
#include "PrivatePulseServer.h"
#include "halvane.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;
using test::CaseName;
using test::PrintCase;

// The host bands are 250 Hz, 1 kHz and 4 kHz: each tone leads a band of its own.
constexpr double kAlsaTone = 1000.0;
constexpr int kAlsaBand = 1;
constexpr double kServerTone = 4000.0;
constexpr int kServerBand = 2;
constexpr const char* kAlsaDevice = "Halvane Tone";
constexpr const char* kMonitor = "Monitor of Test_Sink";

// The tone device; ALSA's default is the sound server's, so with no server the
// default device is the machine's own, the tone.
const std::vector<test::PrivateAlsaConfig::Device> kAlsaDevices = {
    {"tone", R"(type hw file "DIR/tone.raw")", kAlsaDevice},
    {"default", "type pulse", nullptr},
    {"sysdefault", R"(type plug slave.pcm "tone")", nullptr},
};

class Analyzer : public test::HostAnalyzer {
public:
    // Whether `band` leads within five seconds.
    bool Hears(int band) { return test::WaitUntilBandLeads(Handle(), band, milliseconds(5000)); }

    // A server just woken, or one that has only begun to drop connections it no longer
    // needs, may not answer the first start in time: a few tries are allowed.
    int StartSoon(int device) {
        int started = 0;
        for (int attempt = 0; attempt < 5 && !started; ++attempt) started = Start(device);
        return started;
    }
};

// A private ALSA configuration, and the sound server's client pointed at the private
// server's address, where it answers once started.
class SeparateAnalyzers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(alsa_.Write(kAlsaDevices));
        test::NoServerAt(environment_, alsa_.Dir());
    }

    void StartServer() {
        ASSERT_TRUE(server_.Start()) << "the private server did not start (see " << server_.Dir() << ")";
        ASSERT_TRUE(server_.Play(kServerTone)) << "the tone did not play (see " << server_.Dir() << ")";
    }

    test::PrivateAlsaConfig alsa_{kAlsaTone};
    test::ScopedEnvironment environment_;
    // After the environment: it puts back what the environment set when it goes.
    test::PrivatePulseServer server_;
};

TEST_F(SeparateAnalyzers, ListedBeforeAndAfterTheServerStartedEachCapturesFromItsOwnDevice) {
    Analyzer early;  // no server answers
    const int alsaDevice = early.Device(kAlsaDevice);
    ASSERT_GE(alsaDevice, 0) << "ALSA's device is not listed";
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Analyzer late;
    const int monitor = late.Device(kMonitor);
    ASSERT_GE(monitor, 0) << "the server's monitor is not listed";
    EXPECT_LT(late.Device(kAlsaDevice), 0) << "the server's listing holds ALSA's device";

    ASSERT_EQ(early.Start(alsaDevice), 1);
    EXPECT_TRUE(early.Hears(kAlsaBand));
    ASSERT_EQ(late.Start(monitor), 1);
    EXPECT_TRUE(late.Hears(kServerBand));
    // Both at once.
    EXPECT_TRUE(early.Hears(kAlsaBand));

    // The default device is the server's while it answers, for either analyzer, and
    // ALSA's once it has gone.
    ASSERT_EQ(early.Start(-1), 1);
    EXPECT_TRUE(early.Hears(kServerBand));
    server_.Stop();
    ASSERT_EQ(late.Start(-1), 1);
    EXPECT_TRUE(late.Hears(kAlsaBand));
    ASSERT_EQ(early.Start(alsaDevice), 1);
    EXPECT_TRUE(early.Hears(kAlsaBand));
}

// Holds the server at its client limit: PulseAudio drops every connection beyond 64,
// and sockets that never speak its protocol hold their places as well as clients do.
class ClientLimit {
public:
    explicit ClientLimit(const std::string& socketPath) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        for (int i = 0; i < 80; ++i) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                break;
            }
            fds_.push_back(fd);
        }
    }
    ~ClientLimit() { Lift(); }
    ClientLimit(const ClientLimit&) = delete;
    ClientLimit& operator=(const ClientLimit&) = delete;

    void Lift() {
        for (const int fd : fds_) close(fd);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

struct DisturbanceCase {
    const char* name;
    bool frozen;  // stopped by a signal; else at its client limit
};
void PrintTo(const DisturbanceCase& row, std::ostream* out) { PrintCase(row, out); }

class ServerThatCannotAnswer : public SeparateAnalyzers, public ::testing::WithParamInterface<DisturbanceCase> {};

// An analyzer created while the server cannot answer lists ALSA's devices; the
// analyzers listed against the server before still capture from it once it answers,
// on their own devices and on the default device.
TEST_P(ServerThatCannotAnswer, ListingMeanwhileBreaksNoOtherAnalyzer) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    Analyzer listed;
    const int monitor = listed.Device(kMonitor);
    ASSERT_GE(monitor, 0) << "the server's monitor is not listed";

    std::optional<Analyzer> meanwhile;
    if (GetParam().frozen) {
        const pid_t pid = server_.Pid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGSTOP), 0);
        meanwhile.emplace();
        kill(pid, SIGCONT);
    } else {
        ClientLimit limit(server_.Dir() + "/run/native");
        ASSERT_NE(server_.Pactl("info >/dev/null 2>&1"), 0) << "the server is not at its client limit";
        meanwhile.emplace();
        limit.Lift();
    }
    const int alsaDevice = meanwhile->Device(kAlsaDevice);
    ASSERT_GE(alsaDevice, 0) << "the listing made while the server could not answer is not ALSA's";

    ASSERT_EQ(listed.StartSoon(monitor), 1);
    EXPECT_TRUE(listed.Hears(kServerBand));
    ASSERT_EQ(listed.Start(-1), 1);
    EXPECT_TRUE(listed.Hears(kServerBand));
    // Another analyzer listed against the server now starts as well.
    Analyzer after;
    ASSERT_EQ(after.Start(after.Device(kMonitor)), 1);
    EXPECT_TRUE(after.Hears(kServerBand));

    // The analyzer listed meanwhile keeps its own device, and its default device is
    // the server's, which answers again.
    ASSERT_EQ(meanwhile->Start(alsaDevice), 1);
    EXPECT_TRUE(meanwhile->Hears(kAlsaBand));
    ASSERT_EQ(meanwhile->Start(-1), 1);
    EXPECT_TRUE(meanwhile->Hears(kServerBand));
}

INSTANTIATE_TEST_SUITE_P(Disturbances, ServerThatCannotAnswer,
                         ::testing::Values(DisturbanceCase{"Frozen", true}, DisturbanceCase{"AtItsClientLimit", false}),
                         CaseName<DisturbanceCase>);

}  // namespace
}  // namespace halvane
