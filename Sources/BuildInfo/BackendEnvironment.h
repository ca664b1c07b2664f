#pragma once

#include "Platform/Coding/Decoder.h"
#include "Platform/Coding/Encoder.h"
#include "Platform/Foundation/Hasher.h"

#include <cstddef>
#include <vector>

namespace vtr {

/// The backend the apps talk to; `production` is its only case. Coded in the one-key form:
/// {"production": {}}. Decoding needs exactly one key naming a case (others are ignored), whose
/// value is a keyed container.
class BackendEnvironment {
public:
    enum class Case { production };

    /// The kind of backend; not coded.
    class Kind {
    public:
        enum class Case { production };
        static const Kind production;
        static std::vector<Kind> allCases();
        Case rawCase() const { return case_; }
        const Kind& id() const { return *this; }
        std::size_t hashValue() const { return platform::hashValue(static_cast<int>(case_)); }
        friend bool operator==(const Kind&, const Kind&) = default;

    private:
        Case case_ = Case::production;
    };

    /// The identity-service environment; coded as `BackendEnvironment` is.
    class Auth0 {
    public:
        enum class Case { production };
        static const Auth0 production;
        static std::vector<Auth0> allCases();
        Case rawCase() const { return case_; }
        const Auth0& id() const { return *this; }
        std::size_t hashValue() const { return platform::hashValue(static_cast<int>(case_)); }
        friend bool operator==(const Auth0&, const Auth0&) = default;

        void encode(platform::coding::Encoder& encoder) const;
        static Auth0 decode(const platform::coding::Decoder& decoder);

    private:
        Case case_ = Case::production;
    };

    static const BackendEnvironment production;

    Case rawCase() const { return case_; }
    const BackendEnvironment& id() const { return *this; }
    std::size_t hashValue() const { return platform::hashValue(static_cast<int>(case_)); }
    friend bool operator==(const BackendEnvironment&, const BackendEnvironment&) = default;

    void encode(platform::coding::Encoder& encoder) const;
    static BackendEnvironment decode(const platform::coding::Decoder& decoder);

private:
    Case case_ = Case::production;
};

inline constexpr BackendEnvironment::Kind BackendEnvironment::Kind::production{};
inline constexpr BackendEnvironment::Auth0 BackendEnvironment::Auth0::production{};
inline constexpr BackendEnvironment BackendEnvironment::production{};

/// Supplies the current backend environment (the settings module answers it from the stored
/// setting).
class BackendEnvironmentProviding {
public:
    virtual ~BackendEnvironmentProviding() = default;
    virtual BackendEnvironment backendEnvironment() const = 0;
};

} // namespace vtr
