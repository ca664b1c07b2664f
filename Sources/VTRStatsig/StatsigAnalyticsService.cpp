/*
 * Turns analytics events into log calls on the flag service. Each track overload hands its value
 * to forward, which drops excluded events, derives a user and text metadata, and picks the
 * logEvent form that suits the value. For the user, readUserDetails splits the additional
 * properties into four typed fields and leftover texts, and eventUser puts them into a new user or
 * a copy of the current one. The recursive valueText produces the texts for both the metadata and
 * the leftovers.
 */
#include "VTRStatsig/StatsigAnalyticsService.h"

#include "CoreToolbelt/CollectionHelpers.h"
#include "VTRStatsig/StatsigService.h"

#include <cstdint>
#include <limits>
#include <variant>

namespace vtr {

namespace {

using platform::Any;

/// An integer of any integer type (not a Boolean) that fits 64 signed bits, looking through
/// present optionals.
std::optional<std::int64_t> integerValue(const Any& value) {
    // The wrapper is peeled off first, because the type probes below look for the bare integer.
    if (auto* attribute = value.get<AnyAttributeValue>())
        return integerValue(attribute->value());
    if (auto payload = value.unwrapped())
        return integerValue(*payload);
    std::optional<std::int64_t> result;
    auto signedAs = [&]<typename T>(T*) {
        if (auto* v = value.get<T>())
            result = static_cast<std::int64_t>(*v);
    };
    auto unsignedAs = [&]<typename T>(T*) {
        // For narrow types the cast bound wraps to the type's own maximum, such as 255 for
        // unsigned char, so every value passes. For a 64-bit type it is 9223372036854775807, and a
        // value one higher gives no result instead of turning negative.
        if (auto* v = value.get<T>(); v && *v <= static_cast<T>(std::numeric_limits<std::int64_t>::max()))
            result = static_cast<std::int64_t>(*v);
    };
    // The null pointers only carry the type to the generic lambdas and are never dereferenced.
    signedAs(static_cast<signed char*>(nullptr));
    signedAs(static_cast<short*>(nullptr));
    signedAs(static_cast<int*>(nullptr));
    signedAs(static_cast<long*>(nullptr));
    signedAs(static_cast<long long*>(nullptr));
    unsignedAs(static_cast<unsigned char*>(nullptr));
    unsignedAs(static_cast<unsigned short*>(nullptr));
    unsignedAs(static_cast<unsigned*>(nullptr));
    unsignedAs(static_cast<unsigned long*>(nullptr));
    unsignedAs(static_cast<unsigned long long*>(nullptr));
    return result;
}

// Looks through attribute wrappers to any depth before asking for the conversion to T.
template <typename T>
std::optional<T> typedValue(const Any& value) {
    if (auto* attribute = value.get<AnyAttributeValue>())
        return typedValue<T>(attribute->value());
    return value.as<T>();
}

/// What the four user-property keys gave, and the remaining properties as texts.
struct UserDetails {
    // In these four fields, empty means that the key was absent or its value had an unusable form.
    std::optional<StatsigServiceUser::PlanType> planType;
    std::optional<bool> hasPaidPlan;
    std::optional<std::int64_t> totalAccounts;
    std::optional<std::int64_t> totalUsers;
    std::map<std::string, std::string> otherProperties;

    // True means the event brought nothing about its user, which lets eventUser leave the current
    // user alone.
    bool isEmpty() const {
        return !planType && !hasPaidPlan && !totalAccounts && !totalUsers && otherProperties.empty();
    }

    /// "has_paid_plan", else the paid flag of the plan read.
    std::optional<bool> paidFlag() const {
        // Tests presence, not truth: an explicit false wins even over a paid plan.
        if (hasPaidPlan)
            return hasPaidPlan;
        if (planType)
            return planType->isPaid();
        return std::nullopt;
    }
};

UserDetails readUserDetails(const std::optional<AnalyticsProperties>& properties) {
    UserDetails details;
    if (!properties)
        return details;
    // A recognised value ends its round with `continue`; whatever is not recognised falls through
    // to the text conversion at the bottom, so no property lands in both places.
    for (const auto& [key, attribute] : *properties) {
        const Any& value = attribute.value();
        if (key == AnalyticsSerializationKey::planType) {
            if (auto text = typedValue<std::string>(value); text && !text->empty()) {
                // An unknown plan name is not lost: it falls through and is kept as an ordinary
                // property.
                if (auto plan = StatsigServiceUser::PlanType::fromRawValue(*text); plan.known()) {
                    details.planType = plan;
                    continue;
                }
            }
        } else if (key == AnalyticsSerializationKey::hasPaidPlan) {
            if (auto flag = typedValue<bool>(value)) {
                details.hasPaidPlan = flag;
                continue;
            }
        } else if (key == AnalyticsSerializationKey::totalAccounts) {
            if (auto count = integerValue(value)) {
                details.totalAccounts = count;
                continue;
            }
        } else if (key == AnalyticsSerializationKey::totalUsers) {
            if (auto count = integerValue(value)) {
                details.totalUsers = count;
                continue;
            }
        }
        // For example, "total_users" given as the text "12" is no integer, so it arrives here and
        // is kept as the text "12". A value without a text is dropped.
        if (auto text = StatsigAnalyticsService::valueText(value))
            details.otherProperties.insert_or_assign(key, std::move(*text));
    }
    return details;
}

} // namespace

// The order of the tests decides the form: maps and texts are handled before general sequences,
// and the description is the last resort. Nested sequences get no brackets, so a map of a to "x"
// and b to the sequence "y", "z" becomes "{a:x,b:y,z}".
std::optional<std::string> StatsigAnalyticsService::valueText(const Any& value) {
    if (auto* attribute = value.get<AnyAttributeValue>())
        return valueText(attribute->value());
    if (auto entries = value.entries()) {
        std::string text = "{";
        bool first = true;
        for (const auto& [key, entry] : *entries) {
            if (auto entryText = valueText(entry)) {
                text += (first ? "" : ",") + key + ":" + *entryText;
                // Cleared only once something has been written, so a skipped first entry leaves no
                // leading comma.
                first = false;
            }
        }
        return text + "}";
    }
    if (auto* text = value.get<std::string>())
        return *text;
    if (auto* raw = value.hook<AnyAttributeValue::RawValueText>())
        return raw->text;
    if (auto elements = value.elements()) {
        std::string text;
        bool first = true;
        for (const auto& element : *elements) {
            if (auto elementText = valueText(element)) {
                text += (first ? "" : ",") + *elementText;
                first = false;
            }
        }
        // An empty sequence gives an empty text, not none, so its property is still sent; an empty
        // map likewise gives "{}".
        return text;
    }
    // Tested explicitly so that an empty optional yields none and does not reach the description
    // below.
    if (value.isOptional()) {
        if (auto payload = value.unwrapped())
            return valueText(*payload);
        return std::nullopt;
    }
    return value.description();
}

std::optional<std::map<std::string, std::string>>
StatsigAnalyticsService::textMetadata(const std::optional<AnalyticsProperties>& properties) {
    // Absent properties stay absent, whereas present but empty ones give an empty map.
    if (!properties)
        return std::nullopt;
    std::map<std::string, std::string> metadata;
    for (const auto& [key, value] : *properties) {
        if (auto text = valueText(value.value()))
            metadata.emplace(key, std::move(*text));
    }
    return metadata;
}

std::optional<StatsigServiceUser> StatsigAnalyticsService::eventUser(
    const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
    const std::optional<AnalyticsProperties>& additionalUserProperties,
    const std::function<std::optional<StatsigServiceUser>()>& currentServiceUser) {
    auto details = readUserDetails(additionalUserProperties);
    if (userIdentityOverride) {
        // Starts from a blank user: nothing is taken over from the current service user, which is
        // not even asked for.
        StatsigServiceUser user;
        user.id = userIdentityOverride->id;
        user.email = userIdentityOverride->email;
        user.accountID = userIdentityOverride->accountID;
        // Only otherProperties is moved from, so the typed fields and paidFlag can still be read
        // afterwards.
        if (!details.otherProperties.empty())
            user.customProperties = std::move(details.otherProperties);
        user.planType = details.planType;
        user.totalAccounts = details.totalAccounts;
        user.totalUsers = details.totalUsers;
        user.isPaidUser = details.paidFlag();
        return user;
    }
    // Comes before the callback so that events without user details never ask for the current
    // user.
    if (details.isEmpty())
        return std::nullopt;
    auto user = currentServiceUser();
    if (!user)
        return std::nullopt;
    // Current properties a=1, b=2 with leftovers b=3 give a=1, b=3. The result is always set, even
    // when both sides are empty.
    user->customProperties = merging(user->customProperties.value_or(std::map<std::string, std::string>{}),
                                     details.otherProperties, DictionaryMergeBehavior::new_);
    // From here on only values that were given overwrite, so a missing key keeps what the current
    // user had.
    if (details.planType)
        user->planType = details.planType;
    if (details.totalAccounts)
        user->totalAccounts = details.totalAccounts;
    if (details.totalUsers)
        user->totalUsers = details.totalUsers;
    // A new plan without "has_paid_plan" also updates this flag, so it does not stay behind from
    // the copied user's old plan.
    if (auto paid = details.paidFlag())
        user->isPaidUser = paid;
    return user;
}

void StatsigAnalyticsService::start() {
    Container::statsigService()()->startIfNeeded();
}

void StatsigAnalyticsService::track(const AnalyticsEvent& event,
                                    const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                                    const std::optional<AnalyticsProperties>& additionalUserProperties,
                                    const std::optional<AnalyticsProperties>& properties,
                                    const SourceLocation&) {
    // The empty value selects the logEvent form without a value; the other two overloads fill it
    // with a number or a text.
    forward(event, std::nullopt, userIdentityOverride, additionalUserProperties, properties);
}

void StatsigAnalyticsService::track(const AnalyticsEvent& event, double value,
                                    const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                                    const std::optional<AnalyticsProperties>& additionalUserProperties,
                                    const std::optional<AnalyticsProperties>& properties,
                                    const SourceLocation&) {
    forward(event, value, userIdentityOverride, additionalUserProperties, properties);
}

void StatsigAnalyticsService::track(const AnalyticsEvent& event, const std::string& value,
                                    const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                                    const std::optional<AnalyticsProperties>& additionalUserProperties,
                                    const std::optional<AnalyticsProperties>& properties,
                                    const SourceLocation&) {
    forward(event, value, userIdentityOverride, additionalUserProperties, properties);
}

void StatsigAnalyticsService::forward(const AnalyticsEvent& event, EventValue value,
                                      const std::optional<AnalyticsUserIdentity>& userIdentityOverride,
                                      const std::optional<AnalyticsProperties>& additionalUserProperties,
                                      const std::optional<AnalyticsProperties>& properties) {
    // Tested first, so an excluded event costs no user lookup or text conversion.
    if (event.isExcludedFromStatsig())
        return;
    auto service = Container::statsigService()();
    // Capturing `service` by reference is enough because eventUser calls the lambda, if at all,
    // before it returns.
    auto serviceUser =
        eventUser(userIdentityOverride, additionalUserProperties, [&] { return service->serviceUser(); });
    auto name = event.key();
    auto metadata = textMetadata(properties);
    std::optional<platform::statsig::StatsigUser> user;
    // Without this test an event lacking its own user would be given a converted one; left empty,
    // it is logged for the client's current user.
    if (serviceUser)
        user = makeClientUser(serviceUser);
    // The last branch relies on EventValue having just two alternatives: with a third, std::get
    // would throw std::bad_variant_access.
    if (!value)
        service->logEvent(name, std::move(metadata), std::move(user));
    else if (auto* number = std::get_if<double>(&*value))
        service->logEvent(name, *number, std::move(metadata), std::move(user));
    else
        service->logEvent(name, std::get<std::string>(*value), std::move(metadata), std::move(user));
}

} // namespace vtr
