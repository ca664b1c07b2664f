/*
 * Checks the form of generated identifiers and which texts the parser accepts.
 */
#include "Platform/Foundation/UUID.h"

#include <gtest/gtest.h>

#include <unordered_set>

using platform::UUID;

TEST(UUID, RandomIdentifiersAreVersion4AndCanonical) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        UUID id;
        auto text = id.uuidString();
        // Asserted, because the indexing below needs the full length.
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        // Position 19 holds the variant, whose top bits 10 leave only 8, 9, A or B.
        EXPECT_NE(std::string_view("89AB").find(text[19]), std::string_view::npos) << text;
        EXPECT_EQ(text, UUID::fromString(text)->uuidString());
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(UUID, StrictParse) {
    // Lowercase is accepted, but the text given back is uppercase.
    auto parsed = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The last text has the right length of 36, so only its leading space can give it away.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
    }
}
