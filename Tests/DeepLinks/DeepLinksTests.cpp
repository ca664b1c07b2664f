/*
 * Pins down the raw texts of the deep link enums and the equality rules of the link and settings
 * destination types. Texts are checked in both directions, from case to text and back, and some
 * also through the JSON decoder. The equality tests build pairs that differ in a single respect,
 * so a failure points at the part that was left out of the comparison. The tests share no state.
 */
#include "DeepLinks/DeepLinks.h"
#include "DeepLinks/UniversalLinks.h"
#include "Settings/SettingsDestination.h"

#include "Platform/Coding/JSON.h"

#include <gtest/gtest.h>

namespace {

using namespace vtr;
using platform::coding::fromRawValue;

TEST(DeepLinksTest, RawTextsMatchExactly) {
    EXPECT_EQ(fromRawValue<AnnouncementUniversalLink::Slug>("personality_onboarding"),
              AnnouncementUniversalLink::Slug::personalityOnboarding);
    // The enumerator's own name is not accepted, only its raw text with the underscore.
    EXPECT_EQ(fromRawValue<AnnouncementUniversalLink::Slug>("personalityOnboarding"), std::nullopt);
    EXPECT_EQ(fromRawValue<DeepLinks::Source>("systemSmallWidget"), DeepLinks::Source::systemSmallWidget);
    EXPECT_EQ(fromRawValue<DeepLinks::Source>("SystemSmallWidget"), std::nullopt);
    EXPECT_EQ(fromRawValue<NewConversationDeepLink::Mode>("voice"), NewConversationDeepLink::Mode::voice);

    platform::coding::JSONDecoder decoder;
    // The inner quotes belong to the JSON string. A text that matches no case makes the decoder
    // throw, where fromRawValue returns nullopt.
    EXPECT_EQ(decoder.decode<WrenkDeepLink::KnownTab>(R"("log")"), WrenkDeepLink::KnownTab::log);
    EXPECT_THROW(decoder.decode<WrenkDeepLink::KnownTab>(R"("Log")"), platform::coding::DecodingError);

    const auto destinations = platform::coding::allCases<TrustedContactDeepLink::Destination>();
    // Vectors compare element by element, so this fixes the order of the cases as well as the set.
    EXPECT_EQ(
        std::vector(destinations.begin(), destinations.end()),
        (std::vector{TrustedContactDeepLink::Destination::nominee, TrustedContactDeepLink::Destination::alert,
                     TrustedContactDeepLink::Destination::unlinked}));
    EXPECT_EQ(std::vector(std::begin(SharedPostDeepLink::allCases), std::end(SharedPostDeepLink::allCases)),
              (std::vector{SharedPostDeepLink::Kind::image, SharedPostDeepLink::Kind::slice,
                           SharedPostDeepLink::Kind::wrenkTask}));
}

/// The raw texts of `E`, every case in declaration order, and each text read back to its case.
template <typename E>
void expectRawTexts(const std::vector<std::pair<E, std::string>>& expected) {
    std::vector<E> cases;
    for (const auto& [value, text] : expected) {
        cases.push_back(value);
        EXPECT_EQ(platform::coding::rawValue(value), text);
        EXPECT_EQ(fromRawValue<E>(text), value) << text;
    }
    // Fails if an enumerator has no row in the expected list, or if the rows are in a different
    // order from the declaration.
    const auto all = platform::coding::allCases<E>();
    EXPECT_EQ(std::vector(all.begin(), all.end()), cases);
}

TEST(DeepLinksTest, EveryCaseIsWrittenAsItsOwnText) {
    using Source = DeepLinks::Source;
    expectRawTexts<Source>({{Source::systemSmallWidget, "systemSmallWidget"},
                            {Source::systemMediumWidget, "systemMediumWidget"},
                            {Source::accessoryCircular, "accessoryCircular"}});
    using Tab = WrenkDeepLink::KnownTab;
    expectRawTexts<Tab>({{Tab::diff, "diff"}, {Tab::log, "log"}});
    using Mode = NewConversationDeepLink::Mode;
    expectRawTexts<Mode>({{Mode::text, "text"}, {Mode::voice, "voice"}});
    using Hint = NewConversationDeepLink::SupportedAliasHint;
    expectRawTexts<Hint>({{Hint::image, "image"}});
    using Slug = AnnouncementUniversalLink::Slug;
    // Here the text differs from the enumerator's name, so it cannot be derived from the name.
    expectRawTexts<Slug>({{Slug::personalityOnboarding, "personality_onboarding"}});
    using Destination = TrustedContactDeepLink::Destination;
    expectRawTexts<Destination>({{Destination::nominee, "nominee"},
                                 {Destination::alert, "alert"},
                                 {Destination::unlinked, "unlinked"}});
    EXPECT_EQ(platform::coding::JSONDecoder().decode<Tab>(R"("diff")"), Tab::diff);
}

TEST(DeepLinksTest, PayloadsAndOptionalsTakePartInEquality) {
    using Tab = ResilientCodableEnum<WrenkDeepLink::KnownTab>;
    const WrenkDeepLink noTab{WrenkDeepLink::Task{"t1", std::nullopt}};
    const WrenkDeepLink logTab{WrenkDeepLink::Task{"t1", Tab(WrenkDeepLink::KnownTab::log)}};
    EXPECT_EQ(noTab, (WrenkDeepLink{WrenkDeepLink::Task{"t1", std::nullopt}}));
    EXPECT_NE(noTab, logTab);
    // A tab built from the text "log" equals one built from the enumerator. A text that is not a
    // known tab is kept as unknown and still counts in the comparison, so "log2" makes a different
    // link.
    EXPECT_EQ(logTab, (WrenkDeepLink{WrenkDeepLink::Task{"t1", Tab("log")}}));
    EXPECT_NE(logTab, (WrenkDeepLink{WrenkDeepLink::Task{"t1", Tab::unknown("log2")}}));

    // A link with no destination differs from one that names Connectors without a payload: the
    // chosen case counts even when it carries nothing.
    EXPECT_NE(SettingsUniversalLink{},
              (SettingsUniversalLink{SettingsUniversalLink::Connectors{std::nullopt}}));
    // Both sides hold the same "c" and "/p", so only the kind of destination tells them apart.
    EXPECT_NE((AppDirectoryUniversalLink{AppDirectoryUniversalLink::AppDetails{"c"}, "/p"}),
              (AppDirectoryUniversalLink{AppDirectoryUniversalLink::AppConnect{"c"}, "/p"}));

    const auto url = *platform::URL::fromString("https://example.com/share/1");
    const SharedConversationID shared{"1", false, url};
    // Differs from the first only in the flag. identity() leaves the flag out, while equality and
    // the hash take it in. Unequal hashes are expected for this pair, though unequal values in
    // general may collide.
    const SharedConversationID fromWorkspace{"1", true, url};
    EXPECT_EQ(shared.identity(), fromWorkspace.identity());
    EXPECT_NE(shared, fromWorkspace);
    EXPECT_NE(shared.hashValue(), fromWorkspace.hashValue());
}

TEST(SettingsDestinationTest, CaseAndPayloadMakeTheDestination) {
    using D = SettingsDestination;
    EXPECT_NE((D{D::Orders{"o-1"}}), (D{D::Orders{std::nullopt}}));
    // The payload text is the same on purpose, so the comparison has to look at the case too.
    EXPECT_NE((D{D::Orders{"same"}}), (D{D::Connectors{"same"}}));
    EXPECT_EQ((D{D::Personalization{std::nullopt}}), (D{D::Personalization{std::nullopt}}));
    // An absent scroll target is a value of its own and does not match a given one.
    EXPECT_NE((D{D::Personalization{std::nullopt}}),
              (D{D::Personalization{PersonalizationScrollTarget::memory}}));
    const TrustedContactDeepLink contact{TrustedContactDeepLink::Destination::alert, "id", "Ada", "acct"};
    EXPECT_EQ((D{D::TrustedContact{contact}}), (D{D::TrustedContact{contact}}));
    EXPECT_NE((D{D::TrustedContact{contact}}), (D{D::TrustedContact{std::nullopt}}));
}

} // namespace
