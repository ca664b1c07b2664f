/*
 * Checks where a particle view ends up: drawn beside its source, or handed up through a preference
 * for a named layer to draw. The first test mounts a source with and without the layer's name in
 * the environment, then mounts the handed-up content in a second host. The second test covers how
 * preference values merge and how layers compare.
 */
#include "ViewToolbelt/Effects/ParticleLayer.h"

#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace vtr {
namespace {

namespace ui = platform::ui::declarative;
using platform::Any;
using platform::ui::testing::TestHost;

// Tells apart the places a particle can be evaluated in: unset it reads "host", under the source
// "source", under the layer host "layer host".
struct GreetingKey {
    using Value = std::string;
    static Value defaultValue() { return "host"; }
};

TEST(ParticleLayer, DrawnInPlaceUnlessAvailableAndHandedUpOnlyWhenEnabled) {
    const Any name(std::string("sparkles"));
    struct Case {
        ParticleLayer layer;
        bool available;
        bool enabled;
        bool inPlace;
        std::size_t handedUp;
    };
    // A named layer that is absent from the names falls back to drawing in place, even when
    // disabled. One that is present but disabled draws nothing and hands nothing up.
    for (const Case& c : {Case{ParticleLayer::local(), true, true, true, 0},
                          Case{ParticleLayer::named(name), false, true, true, 0},
                          Case{ParticleLayer::named(name), false, false, true, 0},
                          Case{ParticleLayer::named(name), true, true, false, 1},
                          Case{ParticleLayer::named(name), true, false, false, 0}}) {
        ParticleLayerPreferenceKey::Value seen;
        std::string particleGreeting;
        ParticleLayerNamesKey::Value names;
        if (c.available) {
            names.insert(name);
        }
        // The body stores the greeting it reads, so the string shows which environment the
        // particle was evaluated in.
        auto particle = ui::ViewBody("Particle", [&particleGreeting](ui::ViewContext& context) {
            particleGreeting = context.environment<GreetingKey>();
            return ui::Text("*").tag(Any(std::string("particle")));
        });
        auto source = particleLayer(ui::Text("source"), particle, c.layer, c.enabled)
                          .environment<GreetingKey>("source");
        {
            TestHost host(ui::ZStack({source})
                              .environment<ParticleLayerNamesKey>(names)
                              .onPreferenceChange<ParticleLayerPreferenceKey>(
                                  [&seen](const ParticleLayerPreferenceKey::Value& value) { seen = value; }));
            EXPECT_EQ(host.find(Any(std::string("particle"))) != nullptr, c.inPlace);
        }
        ASSERT_EQ(seen.size(), c.handedUp);
        if (c.handedUp) {
            // Drawn by a layer host, the particle still reads its source's environment.
            particleGreeting.clear();
            TestHost layerHost(seen.begin()->second.content.environment<GreetingKey>("layer host"));
            EXPECT_EQ(particleGreeting, "source");
        }
    }
}

TEST(ParticleLayer, PreferenceKeepsTheLaterEntryOfOneSourceAndLayersCompareByName) {
    const platform::UUID a, b;
    ParticleLayerPreferenceKey::Value value{{a, {Any(1), ui::AnyView(), {}}}};
    ParticleLayerPreferenceKey::reduce(value, [&] {
        return ParticleLayerPreferenceKey::Value{{a, {Any(2), ui::AnyView(), {}}},
                                                 {b, {Any(3), ui::AnyView(), {}}}};
    });
    // Source a occurs in both values and b in one, so three entries merge into two, and a carries
    // the name 2 from the later value.
    ASSERT_EQ(value.size(), 2u);
    EXPECT_EQ(value.at(a).name, Any(2));

    EXPECT_EQ(ParticleLayer::named(Any(1)), ParticleLayer::named(Any(1)));
    EXPECT_EQ(ParticleLayer::named(Any(1)).hashValue(), ParticleLayer::named(Any(1)).hashValue());
    EXPECT_NE(ParticleLayer::named(Any(1)), ParticleLayer::local());
    EXPECT_NE(ParticleLayer::named(Any(1)), ParticleLayer::named(Any(2)));
}

} // namespace
} // namespace vtr
