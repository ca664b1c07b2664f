/*
 * Pins the lookup between accessibility roles and their raw strings, the order and number of the
 * listed cases, and the codes and equality of the error types. The tests are independent and share
 * no state.
 */
#include "AccessibilityToolbelt/Accessibility.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr {
namespace {

TEST(AXRole, LooksUpExactRawStringsOnly) {
    EXPECT_EQ(axRole("AXWindow"), AXRole::window);
    EXPECT_EQ(axRole("AXCheckBox"), AXRole::checkBox);
    // Wrong letter case, a missing prefix, an empty text, a trailing space and a subrole's name
    // must all miss, so nothing is trimmed or folded.
    for (const char* miss : {"AXwindow", "Window", "", "AXWindow ", "AXCloseButton"}) {
        EXPECT_EQ(axRole(miss), std::nullopt) << miss;
    }
    EXPECT_EQ(axSubrole("AXUnknown"), AXSubrole::unknown);
    EXPECT_EQ(axSubrole("AXURLDockItem"), AXSubrole::urlDockItem);
    EXPECT_EQ(axSubrole("AXWindow"), std::nullopt);
}

TEST(AXRole, AllCasesAreInOrderAndSurviveTheTripToTheirRawValue) {
    // The counts and the fixed positions make an added, removed or moved case fail here.
    ASSERT_EQ(allAXRoles.size(), 14u);
    EXPECT_EQ(allAXRoles.front(), AXRole::window);
    EXPECT_EQ(allAXRoles.back(), AXRole::checkBox);
    ASSERT_EQ(allAXSubroles.size(), 26u);
    EXPECT_EQ(allAXSubroles.front(), AXSubrole::closeButton);
    EXPECT_EQ(allAXSubroles[7], AXSubrole::unknown);
    EXPECT_EQ(allAXSubroles.back(), AXSubrole::processSwitcherList);
    for (auto role : allAXRoles) {
        // Going out to the raw string and back also shows that no two cases share a string.
        EXPECT_EQ(axRole(rawValue(role)), role) << rawValue(role);
    }
    for (auto subrole : allAXSubroles) {
        EXPECT_EQ(axSubrole(rawValue(subrole)), subrole) << rawValue(subrole);
        EXPECT_EQ(rawValue(subrole).substr(0, 2), "AX");
    }
    EXPECT_EQ(rawValue(AXRole::staticText), "AXStaticText");
    EXPECT_EQ(rawValue(AXSubrole::minimizedWindowDockItem), "AXMinimizedWindowDockItem");
}

TEST(AXErrors, CarryTheirCodeAndCase) {
    try {
        throw AXCallError(AXErrorCode::apiDisabled);
    } catch (const platform::Error& error) {
        // Caught through the base class; the reference cast throws std::bad_cast if the error has
        // another type, which fails the test.
        EXPECT_EQ(dynamic_cast<const AXCallError&>(error).error, -25211);
        EXPECT_EQ(error.domain(), "AccessibilityToolbelt.AXCallError");
    }
    using Case = AXCopyAttributeError::Case;
    EXPECT_EQ(AXCopyAttributeError(Case::failedToConvert).code(), 2);
    EXPECT_EQ(AXCopyAttributeError(Case::valueTypeIllegal), AXCopyAttributeError(Case::valueTypeIllegal));
    // Two cases of one error type are unequal, so equality looks at the case and not just the
    // type.
    EXPECT_FALSE(AXCopyAttributeError(Case::valueTypeIllegal) ==
                 AXCopyAttributeError(Case::valueTypeAXError));
}

} // namespace
} // namespace vtr
