#pragma once

// The reactive layer in one include: publishers with demand, subjects, `sink`, type erasure, the
// operators, the timer and the notification-center publisher.
#include "Platform/Combine/AnyPublisher.h"
#include "Platform/Combine/AsyncPublisher.h"
#include "Platform/Combine/CombineLatest.h"
#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/Just.h"
#include "Platform/Combine/Merge.h"
#include "Platform/Combine/Multicast.h"
#include "Platform/Combine/NotificationCenterPublisher.h"
#include "Platform/Combine/Operators.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/ReceiveOn.h"
#include "Platform/Combine/Scheduler.h"
#include "Platform/Combine/Sink.h"
#include "Platform/Combine/Timeout.h"
#include "Platform/Combine/Timer.h"
