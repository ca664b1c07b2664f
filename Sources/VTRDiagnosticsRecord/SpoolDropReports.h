#pragma once

#include "VTRLogging/Log.h"

#include "Platform/RemoteLog/SpoolClient.h"

namespace vtr {

/// Reports on `log` what `spool` drops: a warn record "Diagnostics records dropped" with the
/// attributes "spool" (its name), "dropped_lines" and "dropped_batches" (this process's totals),
/// whenever the totals change. The records are written from a queue of their own, so that the
/// spool's writer never waits for a record about itself, and at most once a minute per spool (a
/// report that its own full or unwritable spool drops changes the totals again); a change within
/// the minute goes out, with the totals of then, when the minute is over. A later call for the same
/// spool replaces the earlier one.
void reportSpoolDrops(platform::remotelog::SpoolClient& spool, Log log);

} // namespace vtr
