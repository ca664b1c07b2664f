#pragma once

#include "Platform/Foundation/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vtr {

/// The user as a product describes it to a flag service (`setUser`). The services convert it into
/// the flag service's own user record; this type only carries the fields.
struct FeatureFlagUser {
    /// The subscription plan: the one plan table of the system, which the flag service's user record
    /// shares. Making a plan from a text never fails: an exact (case-sensitive) match of a raw value
    /// gives its case, anything else, the empty text included, `unknown` carrying the text.
    class PlanType {
    public:
        enum class Known {
            wemba,
            lupa,
            zemlo,
            vondel,
            sendrel,
            zam,
            lupaWorkspace,
            gorvan,
            halvenor,
            quastimera,
            brinmar,
            lorimeda,
            sprevo,
            tabrin,
        };
        /// The paid plans as a bit mask over the positions of `Known`.
        static constexpr std::uint32_t paidMask = 0x1fbc;

        PlanType(Known plan) : value_(plan) {}
        static PlanType unknown(std::string text) { return PlanType(std::move(text)); }
        /// `init(rawValue:)`.
        static PlanType fromRawValue(std::string_view rawValue);

        /// The case's raw value; the carried text for `unknown`.
        std::string rawValue() const;
        /// Whether the plan is a paid one; `unknown` is not.
        bool isPaid() const;
        /// The named plan; nullopt for `unknown`.
        std::optional<Known> known() const {
            return std::holds_alternative<Known>(value_) ? std::optional(std::get<Known>(value_))
                                                         : std::nullopt;
        }
        /// The text `unknown` carries; nullopt for a named plan.
        std::optional<std::string> unknownText() const {
            return std::holds_alternative<std::string>(value_) ? std::optional(std::get<std::string>(value_))
                                                               : std::nullopt;
        }

        friend bool operator==(const PlanType&, const PlanType&) = default;

    private:
        explicit PlanType(std::string text) : value_(std::move(text)) {}
        std::variant<Known, std::string> value_;
    };

    std::string id;
    std::optional<std::string> accountID;
    std::optional<std::string> organizationID;
    std::optional<std::map<std::string, std::string>> customIDs;
    std::optional<std::string> email;
    std::optional<std::string> emailDomainType;
    std::optional<bool> isTestUser;
    std::optional<PlanType> planType;
    std::optional<bool> hasAnyPaidPlanAccount;
    std::optional<std::int64_t> totalAccounts;
    std::optional<std::int64_t> totalUsers;
    std::optional<std::string> gracePeriodID;
    std::optional<std::string> storefrontCountryCode;
    std::optional<platform::Date> userCreatedAt;

    friend bool operator==(const FeatureFlagUser&, const FeatureFlagUser&) = default;
};

} // namespace vtr
