#include "platform/wasapi/Apartment.h"

#include <objbase.h>

#include <atomic>
#include <exception>
#include <new>
#include <utility>

namespace halvane::wasapi {

namespace {

// Threads that missed their bound and still wait on the audio system. A host that
// retries once a second while the audio system hangs would otherwise leave one more
// behind at every try.
std::atomic<int> lateThreads{0};

enum JobState { kRunning, kLate, kDone };

// What the waiting caller and the apartment thread share: whoever lets go last frees it.
struct Job {
    std::function<HRESULT()> work;
    HRESULT result = E_FAIL;
    std::atomic<int> state{kRunning};
    std::atomic<int> holders{2};

    void Drop() {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
};

struct Start {
    Job* job;
    HMODULE module;
};

DWORD WINAPI ApartmentMain(void* param) {
    const Start start = *static_cast<Start*>(param);
    delete static_cast<Start*>(param);
    Job* const job = start.job;
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(joined)) {
        job->result = joined;
    } else {
        try {
            job->result = job->work();
        } catch (const std::exception&) {
            job->result = E_OUTOFMEMORY;
        }
        // The work's captures go while the apartment is still there: they may hold
        // COM references.
        job->work = nullptr;
        CoUninitialize();
    }
    if (job->state.exchange(kDone, std::memory_order_acq_rel) == kLate)
        lateThreads.fetch_sub(1, std::memory_order_acq_rel);
    job->Drop();
    // The thread held the library loaded, so that a host that unloads it while the
    // thread is late does not pull the code from under it.
    FreeLibraryAndExitThread(start.module, 0);
    return 0;
}

}  // namespace

HRESULT RunInApartment(std::function<HRESULT()> work, DWORD waitMs) {
    if (lateThreads.load(std::memory_order_acquire) >= kMaxLateApartments) return kApartmentTimedOut;
    Job* job = new (std::nothrow) Job();
    Start* start = new (std::nothrow) Start{job, nullptr};
    if (!job || !start) {
        delete job;
        delete start;
        return E_OUTOFMEMORY;
    }
    try {
        job->work = std::move(work);
    } catch (const std::exception&) {
        delete job;
        delete start;
        return E_OUTOFMEMORY;
    }
    // A thread that may outlive the wait must pin the module its code is in; without
    // the pin it does not start.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ApartmentMain),
                            &start->module)) {
        delete job;
        delete start;
        return E_FAIL;
    }
    const HMODULE module = start->module;
    HANDLE thread = CreateThread(nullptr, 0, &ApartmentMain, start, 0, nullptr);
    if (!thread) {
        FreeLibrary(module);
        delete job;
        delete start;
        return E_FAIL;
    }
    bool finished = WaitForSingleObject(thread, waitMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!finished) {
        int running = kRunning;
        if (job->state.compare_exchange_strong(running, kLate, std::memory_order_acq_rel))
            lateThreads.fetch_add(1, std::memory_order_acq_rel);
        else
            finished = true;  // it finished just as the wait ran out
    }
    // The thread's end (or its state, set after its result) orders its writes before
    // this read.
    const HRESULT result = finished ? job->result : kApartmentTimedOut;
    job->Drop();
    return result;
}

}  // namespace halvane::wasapi
