#pragma once

#include "CoreToolbelt/CollectionHelpers.h"

#include "Platform/Foundation/UUID.h"
#include "Platform/UI/Declarative/Declarative.h"

#include <functional>
#include <map>
#include <set>
#include <variant>

namespace vtr {

namespace declarative = platform::ui::declarative;

/// Where a particle is drawn: handed to the layer of a name further up, or always in place.
struct ParticleLayer {
    struct Named {
        platform::Any name;
        friend bool operator==(const Named&, const Named&) = default;
    };
    struct Local {
        friend bool operator==(const Local&, const Local&) = default;
    };
    std::variant<Named, Local> guts;

    static ParticleLayer named(platform::Any name) { return {Named{std::move(name)}}; }
    static ParticleLayer local() { return {Local{}}; }
    std::size_t hashValue() const;
    friend bool operator==(const ParticleLayer&, const ParticleLayer&) = default;
};

/// The layer names a host makes available to its subtree.
struct ParticleLayerNamesKey {
    struct Less {
        bool operator()(const platform::Any& a, const platform::Any& b) const {
            return a.hashValue() != b.hashValue() ? a.hashValue() < b.hashValue()
                                                  : a.description() < b.description();
        }
    };
    using Value = std::set<platform::Any, Less>;
    static Value defaultValue() { return {}; }
    static bool valuesEqual(const Value& a, const Value& b) { return a == b; }
};

/// A particle handed up: the layer's name, the particle carrying its source's environment, and the
/// source's bounds.
struct ParticleLayerContents {
    platform::Any name;
    declarative::AnyView content;
    declarative::Anchor<platform::ui::Rect> bounds;
    friend bool operator==(const ParticleLayerContents& a, const ParticleLayerContents& b) {
        return a.name == b.name && a.content.isEqual(b.content) && a.bounds == b.bounds;
    }
};

/// The particles handed up, by source; on a source met twice the later entry wins.
struct ParticleLayerPreferenceKey {
    using Value = std::map<platform::UUID, ParticleLayerContents>;
    static Value defaultValue() { return {}; }
    static void reduce(Value& value, const std::function<Value()>& next) {
        merge(value, next(), DictionaryMergeBehavior::new_);
    }
};

/// Draws `particle` behind (or, with `overlay`, in front of) `content`: in place unless the named
/// layer is available; handed up to it only when named, available and `isEnabled`.
declarative::AnyView particleLayer(declarative::AnyView content, declarative::AnyView particle,
                                   ParticleLayer layer, bool isEnabled, bool overlay = false,
                                   platform::ui::Alignment alignment = platform::ui::Alignment::center());

/// Spring parameters.
struct Spring {
    double mass = 1;
    double stiffness = 100;
    double zeta = 1;
};

} // namespace vtr
