/*
 * Merges the capture rows of one backend table into a single device list and routes each open to
 * one row. Listing and opening both take their table from CaptureBackends, which reads one
 * process-wide atomic pointer. A listing wraps the caller's callback so that a stop ends the rows
 * still to come as well as the current one.
 */
#include "capture/CaptureBackends.h"

#include <atomic>

namespace halvane {

namespace {

// The table a test chose, or null for the platform's.
std::atomic<const platform::BackendTable*> chosenTable{nullptr};

struct Listing {
    LPDSENUMCALLBACKA callback;
    LPVOID context;
    bool more;
};

// Passes a row's entries on, and notes whether the caller wants more.
BOOL CALLBACK PassOn(LPGUID guid, LPCSTR description, LPCSTR module, LPVOID context) {
    auto* listing = static_cast<Listing*>(context);
    // Kept here as well as returned, because a row's result does not say that the caller stopped;
    // ListCaptureDevices tests it before each row.
    listing->more = listing->callback(guid, description, module, listing->context) != FALSE;
    return listing->more ? TRUE : FALSE;
}

}  // namespace

platform::BackendTable CaptureBackends() {
    const platform::BackendTable* chosen = chosenTable.load(std::memory_order_acquire);
    return chosen ? *chosen : platform::kPlatformBackends;
}

void ChooseBackendsForTests(const platform::BackendTable* table) {
    // Release pairs with the acquire in CaptureBackends, so a thread that sees the pointer also
    // sees the table filled in before this call.
    chosenTable.store(table, std::memory_order_release);
}

HRESULT ListCaptureDevices(LPDSENUMCALLBACKA callback, LPVOID context) {
    if (!callback) return DSERR_INVALIDPARAM;
    const platform::BackendTable table = CaptureBackends();
    Listing listing{callback, context, true};
    HRESULT result = DS_OK;
    bool answered = false;
    for (size_t i = 0; i < table.count && listing.more; ++i) {
        const platform::CaptureBackend* row = table.rows[i];
        if (!row || !row->list || (row->onlyWhenNoneAnswered && answered)) continue;
        bool rowAnswered = false;
        const HRESULT listed = row->list(&PassOn, &listing, &rowAnswered);
        // Answering is separate from finding devices: a row that answers with an empty list still
        // keeps the onlyWhenNoneAnswered rows after it from being asked.
        answered = answered || rowAnswered;
        // A failing row does not end the listing; later rows are still asked and only the first
        // failure is kept.
        if (listed != DS_OK && result == DS_OK) result = listed;
    }
    return result;
}

HRESULT OpenCaptureDevice(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device,
                          const platform::CaptureBackend** backend) {
    if (backend) *backend = nullptr;
    if (!device) return DSERR_INVALIDPARAM;
    *device = nullptr;
    const platform::BackendTable table = CaptureBackends();
    if (!guid) {
        bool answered = false;
        for (size_t i = 0; i < table.count; ++i) {
            const platform::CaptureBackend* row = table.rows[i];
            if (!row || !row->open || (row->onlyWhenNoneAnswered && answered)) continue;
            bool rowAnswered = false;
            const HRESULT opened = row->open(nullptr, device, &rowAnswered);
            if (opened != DS_OK) *device = nullptr;
            // A row that did not answer is passed over whatever it returned. One that answered
            // settles the open, even with a failure.
            if (!rowAnswered) continue;
            if (opened == DS_OK && backend) *backend = row;
            return opened;
        }
        return DSERR_NODRIVER;
    }
    const uint8_t tag = platform::TagOf(*guid);
    const platform::CaptureBackend* chosen = nullptr;
    const platform::CaptureBackend* untagged = nullptr;
    for (size_t i = 0; i < table.count; ++i) {
        const platform::CaptureBackend* row = table.rows[i];
        if (!row || !row->open) continue;
        // The first row of tag 0 is only remembered, since a later row may still match the tag
        // exactly.
        if (row->tag == 0 && !untagged) untagged = row;
        if (tag != 0 && row->tag == tag) {
            chosen = row;
            break;
        }
    }
    if (!chosen) chosen = untagged;
    if (!chosen) return DSERR_NODRIVER;
    bool answered = false;
    const HRESULT opened = chosen->open(guid, device, &answered);
    if (opened != DS_OK) {
        *device = nullptr;
        return opened;
    }
    if (backend) *backend = chosen;
    return DS_OK;
}

}  // namespace halvane
