#pragma once

// The declarative view tree in one include: views, modifiers, state, environment, preferences,
// layouts, the update cycle and hosting.

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/Environment.h"
#include "Platform/UI/Declarative/Core/EnvironmentKeys.h"
#include "Platform/UI/Declarative/Core/GeometryProxy.h"
#include "Platform/UI/Declarative/Core/Node.h"
#include "Platform/UI/Declarative/Core/Preferences.h"
#include "Platform/UI/Declarative/Core/State.h"
#include "Platform/UI/Declarative/Core/Transaction.h"
#include "Platform/UI/Declarative/Core/ViewGraph.h"
#include "Platform/UI/Declarative/Gestures/Gesture.h"
#include "Platform/UI/Declarative/Hosting/HostingView.h"
#include "Platform/UI/Declarative/Hosting/Representable.h"
#include "Platform/UI/Declarative/Modifiers/Lifecycle.h"
#include "Platform/UI/Declarative/Modifiers/ModifierKind.h"
#include "Platform/UI/Declarative/Modifiers/Presentation.h"
#include "Platform/UI/Declarative/Views/CustomView.h"
#include "Platform/UI/Declarative/Views/Leaves.h"
#include "Platform/UI/Declarative/Views/Lists.h"
#include "Platform/UI/Declarative/Views/ScrollView.h"
#include "Platform/UI/Declarative/Views/Stacks.h"
