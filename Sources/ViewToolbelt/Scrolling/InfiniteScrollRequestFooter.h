#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// The last row of a list that loads more: each time it comes into view it runs `task`, showing a
/// small full-width spinner at least 44 high meanwhile, and collapses to nothing when it is done.
/// The task of an appearance is cancelled when the row goes; only the newest load ends the spinner.
declarative::AnyView InfiniteScrollRequestFooter(std::function<platform::Awaitable<void>()> task);

} // namespace vtr
