// The table of backends the capture device lists and opens through: rows listed in
// order into one list, a row that stands in only where none before it answered, a
// device opened by the row its GUID's tag names (the untagged row taking the rest),
// and the default device from the first row that answers. Three rows of the test's
// own, each with one device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureBackends.h"
#include "capture/DSCapture.h"
#include "fake/FakeDirectSound.h"
#include "platform/shared/NameGuid.h"

namespace halvane {
namespace {

// What a row of the test does, and what was asked of it.
struct RowState {
    bool answers = true;
    HRESULT opens = DS_OK;
    int listed = 0;
    int opened = 0;
    GUID lastGuid = {};
    bool lastHadGuid = false;
};

RowState g_state[3];
int g_liveDevices = 0;

// A device that only counts itself.
class CountedDevice final : public fake::DeviceBase {
public:
    CountedDevice() { ++g_liveDevices; }
    ULONG STDMETHODCALLTYPE Release() override {
        --g_liveDevices;
        delete this;
        return 0;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC, LPDIRECTSOUNDCAPTUREBUFFER* buffer,
                                                  LPUNKNOWN) override {
        if (buffer) *buffer = nullptr;
        return DSERR_GENERIC;
    }

private:
    ~CountedDevice() = default;
};

constexpr uint8_t kTags[3] = {5, 6, 0};
const char* const kDevices[3] = {"first's device", "stand-in's device", "untagged device"};

GUID DeviceGuid(int row) {
    if (kTags[row] != 0) return platform::NameGuid(kDevices[row], kTags[row]);
    // As DirectSound's: a GUID of another kind, which carries no tag.
    GUID guid = {0x12345678u, 0x1234, 0x4321, {0x81, 2, 3, 4, 5, 6, 7, 8}};
    return guid;
}

template <int N>
HRESULT List(LPDSENUMCALLBACKA callback, LPVOID context, bool* answered) {
    RowState& s = g_state[N];
    ++s.listed;
    *answered = s.answers;
    if (!s.answers) return DS_OK;
    if (!callback(nullptr, "Primary Sound Capture Driver", "", context)) return DS_OK;
    GUID guid = DeviceGuid(N);
    callback(&guid, kDevices[N], "module", context);
    return DS_OK;
}

template <int N>
HRESULT Open(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device, bool* answered) {
    RowState& s = g_state[N];
    ++s.opened;
    s.lastHadGuid = guid != nullptr;
    s.lastGuid = guid ? *guid : GUID{};
    *answered = s.answers;
    if (!s.answers || s.opens != DS_OK) return s.answers ? s.opens : DSERR_NODRIVER;
    *device = new CountedDevice();
    return DS_OK;
}

const platform::CaptureBackend kFirst = {kTags[0], "First", true, false, &List<0>, &Open<0>, nullptr};
const platform::CaptureBackend kStandIn = {kTags[1], "Stand-in", true, true, &List<1>, &Open<1>, nullptr};
const platform::CaptureBackend kUntagged = {kTags[2], "Untagged", false, false, &List<2>, &Open<2>, nullptr};
const platform::CaptureBackend* const kRows[] = {&kFirst, &kStandIn, &kUntagged};
const platform::BackendTable kTable = {kRows, 3};
const platform::CaptureBackend* const kTaggedRows[] = {&kFirst, &kStandIn};
const platform::BackendTable kTaggedTable = {kTaggedRows, 2};

class CaptureBackendsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (RowState& s : g_state) s = RowState{};
        ChooseBackendsForTests(&kTable);
    }
    void TearDown() override {
        EXPECT_EQ(g_liveDevices, 0);
        // The fake's row again, for the other tests of the program.
        fake::Reset();
    }

    struct Taken {
        std::vector<std::string> names;
        int stopAfter;
    };
    static BOOL CALLBACK Take(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
        auto* t = static_cast<Taken*>(context);
        t->names.push_back(guid ? description : "(default)");
        return static_cast<int>(t->names.size()) < t->stopAfter ? TRUE : FALSE;
    }
    static std::vector<std::string> Listing(int stopAfter = 100) {
        Taken taken{{}, stopAfter};
        ListCaptureDevices(&Take, &taken);
        return taken.names;
    }
};

TEST_F(CaptureBackendsTest, ListsTheRowsInOrderAndTheStandInOnlyWhereNoneBeforeAnswered) {
    EXPECT_EQ(Listing(), (std::vector<std::string>{"(default)", kDevices[0], "(default)", kDevices[2]}));
    EXPECT_EQ(g_state[1].listed, 0);

    g_state[0].answers = false;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"(default)", kDevices[1], "(default)", kDevices[2]}));

    // A callback that wants no more ends the listing: the rows after are not asked.
    g_state[0].answers = true;
    for (RowState& s : g_state) s.listed = 0;
    EXPECT_EQ(Listing(2), (std::vector<std::string>{"(default)", kDevices[0]}));
    EXPECT_EQ(g_state[2].listed, 0);
    EXPECT_EQ(ListCaptureDevices(nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(CaptureBackendsTest, OpensAGuidWithTheRowItsTagNamesAndTheRestWithTheUntaggedRow) {
    struct Case {
        const char* name;
        GUID guid;
        const platform::BackendTable* table;
        int row;  // -1: refused
    };
    const Case cases[] = {
        {"first's tag", DeviceGuid(0), &kTable, 0},
        // A row that stands in for the listing is still the one its GUIDs open with.
        {"stand-in's tag", DeviceGuid(1), &kTable, 1},
        {"no tag", DeviceGuid(2), &kTable, 2},
        {"a tag no row has", platform::NameGuid("other", 9), &kTable, 2},
        {"the null GUID's value", GUID{}, &kTable, 2},
        {"no tag, no untagged row", DeviceGuid(2), &kTaggedTable, -1},
        {"a tag no row has, no untagged row", platform::NameGuid("other", 9), &kTaggedTable, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (RowState& s : g_state) s = RowState{};
        ChooseBackendsForTests(c.table);
        IDirectSoundCapture* device = reinterpret_cast<IDirectSoundCapture*>(&g_state);  // any non-null value
        const platform::CaptureBackend* backend = &kFirst;
        const HRESULT opened = OpenCaptureDevice(&c.guid, &device, &backend);
        for (int row = 0; row < 3; ++row) EXPECT_EQ(g_state[row].opened, row == c.row ? 1 : 0) << row;
        if (c.row < 0) {
            EXPECT_EQ(opened, DSERR_NODRIVER);
            EXPECT_EQ(device, nullptr);
            EXPECT_EQ(backend, nullptr);
            continue;
        }
        ASSERT_EQ(opened, DS_OK);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(backend, kRows[c.row]);
        EXPECT_TRUE(g_state[c.row].lastHadGuid);
        EXPECT_EQ(std::memcmp(&g_state[c.row].lastGuid, &c.guid, sizeof c.guid), 0);
        device->Release();
    }
}

TEST_F(CaptureBackendsTest, OpensTheDefaultDeviceOfTheFirstRowThatAnswers) {
    struct Case {
        const char* name;
        bool firstAnswers;
        bool standInAnswers;
        HRESULT firstOpens;
        int row;  // -1: fails
        HRESULT result;
    };
    const Case cases[] = {
        {"the first answers", true, true, DS_OK, 0, DS_OK},
        {"the first fails, answering", true, true, DSERR_BADFORMAT, -1, DSERR_BADFORMAT},
        {"the first does not answer", false, true, DS_OK, 1, DS_OK},
        {"only the untagged answers", false, false, DS_OK, 2, DS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (RowState& s : g_state) s = RowState{};
        g_state[0].answers = c.firstAnswers;
        g_state[0].opens = c.firstOpens;
        g_state[1].answers = c.standInAnswers;
        IDirectSoundCapture* device = nullptr;
        const platform::CaptureBackend* backend = nullptr;
        EXPECT_EQ(OpenCaptureDevice(nullptr, &device, &backend), c.result);
        if (c.row < 0) {
            EXPECT_EQ(device, nullptr);
            EXPECT_EQ(backend, nullptr);
            EXPECT_EQ(g_state[1].opened + g_state[2].opened, 0) << "a row after one that answered was asked";
            continue;
        }
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(backend, kRows[c.row]);
        EXPECT_FALSE(g_state[c.row].lastHadGuid);
        device->Release();
    }
    EXPECT_EQ(OpenCaptureDevice(nullptr, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(CaptureBackendsTest, NoTableChosenIsThePlatformsTable) {
    ChooseBackendsForTests(nullptr);
    const platform::BackendTable table = CaptureBackends();
    EXPECT_EQ(table.rows, platform::kPlatformBackends.rows);
    EXPECT_EQ(table.count, platform::kPlatformBackends.count);
    ASSERT_GE(table.count, 1u);
    // The rows' tags tell them apart: no two rows share one, and at most one has none.
    for (size_t i = 0; i < table.count; ++i) {
        EXPECT_NE(table.rows[i]->name, nullptr);
        EXPECT_LE(table.rows[i]->tag, platform::kMaxTag);
        for (size_t j = i + 1; j < table.count; ++j)
            EXPECT_NE(table.rows[i]->tag, table.rows[j]->tag)
                << table.rows[i]->name << " " << table.rows[j]->name;
    }
}

}  // namespace
}  // namespace halvane
