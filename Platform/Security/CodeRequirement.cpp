#include "Platform/Security/CodeRequirement.h"

#include "Platform/OSLog/Logger.h"
#include "Platform/Security/CodeSigningError.h"

#include <cctype>

namespace platform::security {

namespace {

struct Token {
    enum Kind { word, string, open, close, equals } kind;
    std::string text;
};

[[noreturn]] void invalid(std::string_view why) {
    throw CodeSigningError(CodeSigningError::requirementInvalid,
                           "invalid code requirement: " + std::string(why));
}

std::vector<Token> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '[') {
            tokens.push_back({Token::open, "["}), ++i;
        } else if (c == ']') {
            tokens.push_back({Token::close, "]"}), ++i;
        } else if (c == '=') {
            tokens.push_back({Token::equals, "="}), ++i;
        } else if (c == '"') {
            std::string value;
            for (++i;; ++i) {
                if (i >= text.size()) {
                    invalid("unterminated string");
                }
                if (text[i] == '"') {
                    break;
                }
                if (text[i] == '\\' && i + 1 < text.size()) {
                    ++i;
                }
                value += text[i];
            }
            ++i;
            tokens.push_back({Token::string, std::move(value)});
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-') {
            std::size_t start = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                                       text[i] == '.' || text[i] == '-')) {
                ++i;
            }
            tokens.push_back({Token::word, std::string(text.substr(start, i - start))});
        } else {
            invalid(std::string("unexpected character '") + c + "'");
        }
    }
    return tokens;
}

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    bool atEnd() const { return position_ >= tokens_.size(); }

    const Token& next() {
        if (atEnd()) {
            invalid("unexpected end");
        }
        return tokens_[position_++];
    }

    void expect(Token::Kind kind, std::string_view text) {
        const Token& token = next();
        if (token.kind != kind || token.text != text) {
            invalid("expected '" + std::string(text) + "', found '" + token.text + "'");
        }
    }

    std::string value() {
        const Token& token = next();
        if (token.kind != Token::string && token.kind != Token::word) {
            invalid("expected a value");
        }
        return token.text;
    }

private:
    std::vector<Token> tokens_;
    std::size_t position_ = 0;
};

oslog::Logger& securityLog() {
    static oslog::Logger logger("com.veltra.ferne.platform.security", "code-requirement");
    return logger;
}

} // namespace

CodeRequirement CodeRequirement::parse(std::string_view text) {
    CodeRequirement requirement;
    requirement.text_ = std::string(text);
    Parser parser(tokenize(text));
    bool anchored = false;
    do {
        const Token& head = parser.next();
        if (head.kind == Token::word && head.text == "anchor") {
            parser.expect(Token::word, "apple");
            parser.expect(Token::word, "generic");
            anchored = true;
        } else if (head.kind == Token::word && head.text == "certificate") {
            parser.expect(Token::word, "leaf");
            parser.expect(Token::open, "[");
            std::string field = parser.value();
            parser.expect(Token::close, "]");
            parser.expect(Token::equals, "=");
            if (field == "subject.OU") {
                requirement.leafClauses_.push_back({Field::organisationalUnit, parser.value()});
            } else if (field == "subject.CN") {
                requirement.leafClauses_.push_back({Field::commonName, parser.value()});
            } else {
                invalid("unsupported certificate field '" + field + "'");
            }
        } else {
            invalid("unsupported clause '" + head.text + "'");
        }
        if (parser.atEnd()) {
            break;
        }
        parser.expect(Token::word, "and");
    } while (true);
    if (!anchored) {
        invalid("the anchor clause is required");
    }
    return requirement;
}

bool CodeRequirement::isSatisfiedBy(const SigningInformation& information) const {
    for (const auto& clause : leafClauses_) {
        const std::string& actual =
            clause.field == Field::organisationalUnit ? information.teamIdentifier : information.signerName;
        if (actual.empty() || actual != clause.value) {
            return false;
        }
    }
    return true;
}

std::int32_t makePeerCodeCheck(std::string_view requirementText, PeerCodeCheck& check,
                               std::shared_ptr<CodeVerifier> verifier) {
    try {
        auto requirement = CodeRequirement::parse(requirementText);
        if (!verifier) {
            verifier = CodeVerifier::configured();
        }
        check = [requirement = std::move(requirement), verifier = std::move(verifier)](pid_t pid, uid_t uid) {
            try {
                if (requirement.isSatisfiedBy(verifier->verifyProcess(pid, uid))) {
                    return true;
                }
                securityLog().error("refused peer " + std::to_string(pid) + ": requirement not met");
            } catch (const CodeSigningError& error) {
                securityLog().error("refused peer " + std::to_string(pid) + ": " + error.description());
            }
            return false;
        };
        return 0;
    } catch (const CodeSigningError& error) {
        return error.status();
    }
}

} // namespace platform::security
