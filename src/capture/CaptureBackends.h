// The backends capture goes through: the platform's table (CaptureBackend.h) unless a
// test has chosen another. Lists every row's devices into one list and opens a device
// with the row its GUID's tag names.
#pragma once

#include <cstddef>

#include "platform/seam/CaptureBackend.h"

namespace halvane {

// The rows in the order they are asked: the table ChooseBackendsForTests chose last,
// or the platform's.
platform::BackendTable CaptureBackends();

// For tests, the fuzz target and the benchmarks only; the library never calls it.
// Makes `table` the backends of the whole process from the next listing or open on
// (null: the platform's again). The table must outlive its use. Safe beside listings
// and opens on other threads: each reads the choice once.
void ChooseBackendsForTests(const platform::BackendTable* table);

// Every row's devices, in the table's order, each row's as it gives them (the entry of
// its default device with a null GUID among them), until the callback returns FALSE. A
// row marked onlyWhenNoneAnswered is asked only when no row before it answered. The
// result is the first failure a row gave, or DS_OK.
HRESULT ListCaptureDevices(LPDSENUMCALLBACKA callback, LPVOID context);

// Opens the device of `guid` with the row whose tag the GUID carries, or with the row
// of tag 0 where no row has that tag; a GUID no row takes fails with DSERR_NODRIVER.
// A null GUID opens the default device of the first row that answers (rows marked
// onlyWhenNoneAnswered asked as for the listing). DS_OK and a device, or a failure
// code and null in `device`; `backend` (when given) gets the row that opened it.
HRESULT OpenCaptureDevice(LPCGUID guid, LPDIRECTSOUNDCAPTURE* device,
                          const platform::CaptureBackend** backend = nullptr);

}  // namespace halvane
