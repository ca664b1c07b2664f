#pragma once

#include "Platform/Coding/Value.h"
#include "Platform/Foundation/Hasher.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vtr {

/// The e-mail client an e-mail is composed in.
enum class EmailClient { mail, gmail, outlook };

/// Every client, in this order: mail, gmail, outlook.
constexpr std::array<EmailClient, 3> allEmailClients() {
    return {EmailClient::mail, EmailClient::gmail, EmailClient::outlook};
}

/// The data of an e-mail to be composed. Equality and hashing take every field in declaration
/// order.
struct EmailFields {
    struct Attachment {
        platform::coding::Data data;
        std::string mimeType;
        std::string filename;

        friend bool operator==(const Attachment&, const Attachment&) = default;
        std::size_t hashValue() const { return platform::hashValues(data, mimeType, filename); }
    };

    std::vector<std::string> recipients;
    std::optional<std::string> subject;
    std::string messageBody;
    std::vector<Attachment> attachments;

    friend bool operator==(const EmailFields&, const EmailFields&) = default;
    std::size_t hashValue() const {
        return platform::hashValues(recipients, subject, messageBody, attachments);
    }
};

} // namespace vtr
