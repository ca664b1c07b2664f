// A login held back until a logout ends compares its connection, its entry event by the schema's
// presence-aware equality, and its hint.

#include "Auth/QueuedLogin.h"

#include <gtest/gtest.h>

using namespace vtr;

TEST(QueuedLogin, ComparesConnectionEventAndHint) {
    protobuf_analytics_events::v1::AccessFlowEntry event;
    event.set_auth_session_logging_id("LOG-ID");
    const QueuedLogin login{LoginConnection::sso("acme"), event, LoginHint::email("a@b.c")};

    EXPECT_EQ(login, (QueuedLogin{LoginConnection::sso("acme"), event, LoginHint::email("a@b.c")}));
    EXPECT_NE(login, (QueuedLogin{LoginConnection::sso("acme"), event, std::nullopt}));
    EXPECT_NE(login, (QueuedLogin{LoginConnection::sso("other"), event, LoginHint::email("a@b.c")}));
    EXPECT_NE(login, (QueuedLogin{LoginConnection::sso("acme"), event, LoginHint::phoneNumber("a@b.c")}));
    // A field set to its default is not the same as a field left out.
    auto withCTA = event;
    withCTA.set_cta("");
    EXPECT_NE(login, (QueuedLogin{LoginConnection::sso("acme"), withCTA, LoginHint::email("a@b.c")}));
}
