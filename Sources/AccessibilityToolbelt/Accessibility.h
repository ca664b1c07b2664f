/*
 * Ties the accessibility API's integers and strings to C++ types: result codes become named
 * constants, roles and subroles become enums with a string per case, and failed calls get two
 * error types. Each `codingRawValues` overload pairs the cases of one enum with their strings, and
 * the two case arrays feed the reverse tables behind `axRole` and `axSubrole`. A listed string
 * therefore converts to a case and back through `rawValue` unchanged. An unlisted one gives an
 * empty optional, which callers must handle.
 */
#pragma once

#include "Platform/Coding/RawValueEnum.h"
#include "Platform/Foundation/Error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vtr {

/// The accessibility API's result code, with its published values.
using AXError = std::int32_t;
namespace AXErrorCode {
// `AXError` is a plain integer, so it can also hold a code that has no name here. Zero is success;
// the named failures run without a gap from -25200 down to -25214.
inline constexpr AXError success = 0;
inline constexpr AXError failure = -25200;
inline constexpr AXError illegalArgument = -25201;
inline constexpr AXError invalidUIElement = -25202;
inline constexpr AXError invalidUIElementObserver = -25203;
inline constexpr AXError cannotComplete = -25204;
inline constexpr AXError attributeUnsupported = -25205;
inline constexpr AXError actionUnsupported = -25206;
inline constexpr AXError notificationUnsupported = -25207;
inline constexpr AXError notImplemented = -25208;
inline constexpr AXError notificationAlreadyRegistered = -25209;
inline constexpr AXError notificationNotRegistered = -25210;
inline constexpr AXError apiDisabled = -25211;
inline constexpr AXError noValue = -25212;
inline constexpr AXError parameterizedAttributeUnsupported = -25213;
inline constexpr AXError notEnoughPrecision = -25214;
} // namespace AXErrorCode

/// Roles of accessibility elements, by the API's role strings.
enum class AXRole {
    window,
    group,
    tabGroup,
    radioButton,
    button,
    toolbar,
    staticText,
    webArea,
    scrollArea,
    scrollBar,
    textArea,
    textField,
    table,
    checkBox,
};

// The argument is never read: its type alone picks the overload. A new role needs a pair here as
// well as an enumerator, and a string of its own, since the reverse table keeps only the first
// case it meets for a given string.
constexpr auto codingRawValues(AXRole) {
    using R = AXRole;
    return platform::coding::rawValues(
        std::pair{R::window, "AXWindow"}, std::pair{R::group, "AXGroup"},
        std::pair{R::tabGroup, "AXTabGroup"}, std::pair{R::radioButton, "AXRadioButton"},
        std::pair{R::button, "AXButton"}, std::pair{R::toolbar, "AXToolbar"},
        std::pair{R::staticText, "AXStaticText"}, std::pair{R::webArea, "AXWebArea"},
        std::pair{R::scrollArea, "AXScrollArea"}, std::pair{R::scrollBar, "AXScrollBar"},
        std::pair{R::textArea, "AXTextArea"}, std::pair{R::textField, "AXTextField"},
        std::pair{R::table, "AXTable"}, std::pair{R::checkBox, "AXCheckBox"});
}

/// Subroles of accessibility elements, by the API's subrole strings.
enum class AXSubrole {
    closeButton,
    minimizeButton,
    zoomButton,
    tabButton,
    secureTextField,
    tableRow,
    outlineRow,
    // An ordinary case, not a fallback: "AXUnknown" maps here, while a string outside the table
    // gives no subrole at all.
    unknown,
    standardWindow,
    dialog,
    systemDialog,
    floatingWindow,
    incrementArrow,
    decrementArrow,
    decrementPage,
    incrementPage,
    sortButton,
    searchField,
    applicationDockItem,
    documentDockItem,
    folderDockItem,
    minimizedWindowDockItem,
    urlDockItem,
    dockExtraDockItem,
    trashDockItem,
    processSwitcherList,
};

// The strings cannot be derived from the enumerator names: `urlDockItem` is "AXURLDockItem", where
// capitalising the first letter would give "AXUrlDockItem", which the exact lookup would not find.
constexpr auto codingRawValues(AXSubrole) {
    using S = AXSubrole;
    return platform::coding::rawValues(
        std::pair{S::closeButton, "AXCloseButton"}, std::pair{S::minimizeButton, "AXMinimizeButton"},
        std::pair{S::zoomButton, "AXZoomButton"}, std::pair{S::tabButton, "AXTabButton"},
        std::pair{S::secureTextField, "AXSecureTextField"}, std::pair{S::tableRow, "AXTableRow"},
        std::pair{S::outlineRow, "AXOutlineRow"}, std::pair{S::unknown, "AXUnknown"},
        std::pair{S::standardWindow, "AXStandardWindow"}, std::pair{S::dialog, "AXDialog"},
        std::pair{S::systemDialog, "AXSystemDialog"}, std::pair{S::floatingWindow, "AXFloatingWindow"},
        std::pair{S::incrementArrow, "AXIncrementArrow"}, std::pair{S::decrementArrow, "AXDecrementArrow"},
        std::pair{S::decrementPage, "AXDecrementPage"}, std::pair{S::incrementPage, "AXIncrementPage"},
        std::pair{S::sortButton, "AXSortButton"}, std::pair{S::searchField, "AXSearchField"},
        std::pair{S::applicationDockItem, "AXApplicationDockItem"},
        std::pair{S::documentDockItem, "AXDocumentDockItem"},
        std::pair{S::folderDockItem, "AXFolderDockItem"},
        std::pair{S::minimizedWindowDockItem, "AXMinimizedWindowDockItem"},
        std::pair{S::urlDockItem, "AXURLDockItem"}, std::pair{S::dockExtraDockItem, "AXDockExtraDockItem"},
        std::pair{S::trashDockItem, "AXTrashDockItem"},
        std::pair{S::processSwitcherList, "AXProcessSwitcherList"});
}

/// The raw string of a role or subrole.
inline std::string_view rawValue(AXRole role) {
    return platform::coding::rawValue(role);
}
inline std::string_view rawValue(AXSubrole subrole) {
    return platform::coding::rawValue(subrole);
}

/// The role or subrole whose raw string is exactly `raw` (letter case included), or none. Looked up
/// in a table built once, on first use, safely from any number of threads.
std::optional<AXRole> axRole(std::string_view raw);
// Subroles have a table of their own: "AXDialog" gives `dialog`, but "axdialog" and the role
// string "AXWindow" both give none.
std::optional<AXSubrole> axSubrole(std::string_view raw);

/// Every role and subrole, in declared order.
inline constexpr auto allAXRoles = platform::coding::allCases<AXRole>();
inline constexpr auto allAXSubroles = platform::coding::allCases<AXSubrole>();

/// A failed accessibility call, carrying the API's result code.
class AXCallError : public platform::BridgedError {
public:
    // `explicit` matters because `AXError` is only an alias: without it any integer could silently
    // become an error. The code is not checked, so 0 is accepted too. The base gets just the
    // string; the result code is held in `error`.
    explicit AXCallError(AXError error) : BridgedError("AccessibilityToolbelt.AXCallError"), error(error) {}
    AXError error;
    friend bool operator==(const AXCallError& a, const AXCallError& b) { return a.error == b.error; }
};

/// Why reading an attribute's value failed.
class AXCopyAttributeError : public platform::BridgedError {
public:
    enum class Case { valueTypeIllegal, valueTypeAXError, failedToConvert };

    // The base also receives the case as a number, from 0 for `valueTypeIllegal` to 2 for
    // `failedToConvert`, so reordering the enumerators changes what it is given.
    explicit AXCopyAttributeError(Case kind)
        : BridgedError("AccessibilityToolbelt.AXCopyAttributeError", static_cast<long>(kind)), kind(kind) {}
    Case kind;
    friend bool operator==(const AXCopyAttributeError& a, const AXCopyAttributeError& b) {
        return a.kind == b.kind;
    }
};

} // namespace vtr
