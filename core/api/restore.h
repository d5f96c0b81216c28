#pragma once

// Start-up restore (engine_restore, declared with the other engine operations in engine.h):
// rebuilds the in-memory picture of a new engine from its store. The user's decisions and the
// host state are loaded; the flows and file activities of the retention window are replayed
// into the in-memory tables page by page; the capabilities are recomputed; and one full
// findings pass replaces the stored findings and correlations with those of the restored
// data. Stored findings and correlations are never loaded into the engine: that pass
// recomputes them. Last, the encoded rows of the screens' snapshot window are prepared
// (engine_prepare_snapshot), so the first snapshot costs what every later one does.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/base/result.h"
#include "core/store/sqlite_store.h"

namespace velk::api {

// Reads every row at or after `since` through `read_page(since, limit, offset)`, newest first,
// `page_rows` rows per query (1 when 0), and hands each decoded record to `apply` in the order
// read. Rows the store skips as undecodable still count towards the offset (measured by the
// store's unreadable-row counter across each query), so a page of damaged rows neither stops
// the reading early nor makes it read the same rows again. Stops after a query that yields
// fewer rows than a page; the first store error ends it.
template <class Record>
Status restore_pages(
    store::SqliteStore& store, int64_t since, uint64_t page_rows,
    const std::function<Result<std::vector<Record>>(int64_t, int64_t, int64_t)>& read_page,
    const std::function<void(Record&&)>& apply);

}  // namespace velk::api
