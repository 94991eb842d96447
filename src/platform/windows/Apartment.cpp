/*
 * Runs work on a fresh thread in its own COM apartment and waits for it without a time limit.
 */
#include "platform/windows/Apartment.h"

#include <objbase.h>

#include <exception>
#include <system_error>
#include <thread>

namespace halvane::windows {

HRESULT RunInApartment(const std::function<HRESULT()>& work) {
    HRESULT result = E_FAIL;
    try {
        // Capturing by reference holds because the join below comes before either variable goes
        // away.
        std::thread thread([&work, &result] {
            const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (FAILED(joined)) {
                result = joined;
                return;
            }
            try {
                result = work();
            } catch (const std::exception&) {
                // An exception leaving the thread's function would end the process.
                result = E_OUTOFMEMORY;
            }
            CoUninitialize();
        });
        thread.join();
    } catch (const std::system_error&) {
        return E_FAIL;
    }
    return result;
}

}  // namespace halvane::windows
