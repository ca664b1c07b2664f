#pragma once

#include "Platform/UI/Declarative/Core/AnyView.h"
#include "Platform/UI/Declarative/Core/Preferences.h"

#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace platform::ui::declarative {

/// A height a sheet may rest at. Sheet content states its detents and corner radius as
/// preferences; the sheet that hosts it reads them after each pass.
struct PresentationDetent {
    struct Context {
        /// The largest height a detent may take in the current presentation.
        Float maxDetentValue = 0;
    };
    /// A custom detent's type: its identity and its static height rule (none lets the system decide).
    struct CustomType {
        std::type_index identity;
        std::optional<Float> (*height)(const Context&);
        friend bool operator==(const CustomType& a, const CustomType& b) { return a.identity == b.identity; }
    };
    enum class Kind { large, medium, height, fraction, custom };

    Kind kind = Kind::large;
    /// Points for `height`, the share of the available height for `fraction`.
    Float value = 0;
    std::optional<CustomType> custom;

    static PresentationDetent large() { return {Kind::large}; }
    static PresentationDetent medium() { return {Kind::medium}; }
    static PresentationDetent height(Float points) { return {Kind::height, points}; }
    static PresentationDetent fraction(Float share) { return {Kind::fraction, share}; }
    /// `T` has `static std::optional<Float> height(const PresentationDetent::Context&)`.
    template <typename T>
    static PresentationDetent customDetent() {
        return {Kind::custom, 0, CustomType{typeid(T), &T::height}};
    }

    friend bool operator==(const PresentationDetent&, const PresentationDetent&) = default;
};

/// The detents the sheet content offers; the first view in tree order that sets them wins.
struct PresentationDetentsKey {
    using Value = std::vector<PresentationDetent>;
    static Value defaultValue() { return {}; }
    static void reduce(Value&, const std::function<Value()>&) {}
};

/// The sheet's corner radius; none asks for the system's default. The first setter wins.
struct PresentationCornerRadiusKey {
    using Value = std::optional<Float>;
    static Value defaultValue() { return std::nullopt; }
    static void reduce(Value&, const std::function<Value()>&) {}
};

inline AnyView presentationDetents(const AnyView& view, std::vector<PresentationDetent> detents) {
    return view.preference<PresentationDetentsKey>(std::move(detents));
}
inline AnyView presentationCornerRadius(const AnyView& view, std::optional<Float> radius) {
    return view.preference<PresentationCornerRadiusKey>(radius);
}

} // namespace platform::ui::declarative
