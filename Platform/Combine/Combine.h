#pragma once

// The reactive layer in one include: publishers with demand, subjects, `sink`, type erasure and the
// operators.
#include "Platform/Combine/AnyPublisher.h"
#include "Platform/Combine/AsyncPublisher.h"
#include "Platform/Combine/CombineLatest.h"
#include "Platform/Combine/CurrentValueSubject.h"
#include "Platform/Combine/Operators.h"
#include "Platform/Combine/PassthroughSubject.h"
#include "Platform/Combine/Publisher.h"
#include "Platform/Combine/ReceiveOn.h"
#include "Platform/Combine/Scheduler.h"
#include "Platform/Combine/Sink.h"
#include "Platform/Combine/Timeout.h"
