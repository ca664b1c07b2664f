#pragma once

// The message model of the broker's service: every message, payload and error its peers exchange.

#include "VeskXPCInterface/Handshake.h"
#include "VeskXPCInterface/Identifiers.h"
#include "VeskXPCInterface/Profile.h"
#include "VeskXPCInterface/Request.h"
#include "VeskXPCInterface/Response.h"
#include "VeskXPCInterface/VeskAgentApproval.h"
#include "VeskXPCInterface/VeskAgentCoT.h"
#include "VeskXPCInterface/VeskAgentFinalResponse.h"
#include "VeskXPCInterface/VeskAgentStartConfig.h"
#include "VeskXPCInterface/VeskLaunchTracing.h"
#include "VeskXPCInterface/VeskWrenkFeedback.h"
#include "VeskXPCInterface/VeskXPCError.h"
