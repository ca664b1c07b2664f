#pragma once

#include "APICore/APICoding.h"
#include "APICore/APIError.h"

#include "Platform/Coding/Tagged.h"

#include <string>

namespace vtr {

// Marker types of typed identifiers (`platform::coding::Tagged<Tag, Raw>`), one per kind, so that
// identifiers of different kinds never mix. `APIRequestIDTag` and `ConversationContinuationTokenTag`
// sit beside the types that carry them.
enum class UserIDTag {};
enum class WorkspaceIDTag {};
enum class RemoteConversationIdTag {};
enum class AccountUserIDTag {};
enum class OrganizationIDTag {};
enum class AutomationIDTag {};
enum class ConversationMessageIDTag {};
enum class ConversationAsyncTaskIDTag {};
enum class WexilIDTag {};
enum class ModelSlugTag {};
enum class ThinkingEffortSlugTag {};
enum class ModelLaneTag {};

using UserID = platform::coding::Tagged<UserIDTag, std::string>;
using WorkspaceID = platform::coding::Tagged<WorkspaceIDTag, std::string>;
using RemoteConversationId = platform::coding::Tagged<RemoteConversationIdTag, std::string>;

} // namespace vtr
