#pragma once

#include "Platform/Foundation/Error.h"
#include "Platform/URLLoading/URLRequest.h"

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vtr {

/// One field of a form: a plain parameter, or a file with its name and media type.
struct Field {
    struct Parameter {
        std::string key;
        std::string value;
    };
    struct Data {
        std::string key;
        platform::Data value;
        std::string filename;
        std::string contentType;
    };

    static Field parameter(std::string key, std::string value) {
        return Field{Parameter{std::move(key), std::move(value)}};
    }
    static Field data(std::string key, platform::Data value, std::string filename, std::string contentType) {
        return Field{Data{std::move(key), std::move(value), std::move(filename), std::move(contentType)}};
    }

    std::variant<Parameter, Data> value;
};

/// One piece of a written form body.
struct Part {
    struct String {
        std::string text;
    };
    struct Data {
        platform::Data bytes;
    };
    /// "--" and the boundary, then a line break: opens a field.
    struct OpenBoundary {};
    /// CR LF.
    struct Linebreak {};
    /// "--", the boundary and "--", then a line break: ends the body.
    struct CloseBoundary {};

    static Part string(std::string text) { return Part{String{std::move(text)}}; }
    static Part data(platform::Data bytes) { return Part{Data{std::move(bytes)}}; }
    static Part openBoundary() { return Part{OpenBoundary{}}; }
    static Part linebreak() { return Part{Linebreak{}}; }
    static Part closeBoundary() { return Part{CloseBoundary{}}; }

    std::variant<String, Data, OpenBoundary, Linebreak, CloseBoundary> value;
};

/// A field's bytes hold the boundary's delimiter line, so the body could not be read back.
class MultipartFormBoundaryError final : public platform::Error {
public:
    explicit MultipartFormBoundaryError(std::string key) : key_(std::move(key)) {}
    std::string description() const override {
        return "The field " + key_ + " contains the form's boundary.";
    }
    std::string domain() const override { return "APIClient.MultipartFormBoundaryError"; }
    long code() const override { return 0; }
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

/// Writes "multipart/form-data" bodies (RFC 7578) from fields. Each field is the opening boundary
/// line, `Content-Disposition: form-data; name="<key>"` (with `; filename="<filename>"` and a
/// `Content-Type` line for a file), an empty line, the value and a line break; the closing
/// boundary line ends the body. A double quote, CR or LF in a name or file name is written
/// percent-encoded ("%22", "%0D", "%0A"), as browsers do, so it never ends the header.
struct MultipartFormBuilder {
    MultipartFormBuilder() = delete;

    /// The pieces of a body of `fields`.
    static std::vector<Part> parts(const std::vector<Field>& fields);
    /// The bytes of `parts` with `boundary`.
    static platform::Data data(const std::vector<Part>& parts, const std::string& boundary);
    /// The body of `fields` with `boundary`; throws `MultipartFormBoundaryError` for a field whose
    /// value holds the delimiter line (CR LF, "--", the boundary).
    static platform::Data body(const std::vector<Field>& fields, const std::string& boundary);
    /// The `form` closure of the form builders: the body of `fields` with
    /// `MultipartForm::defaultBoundary()`.
    static std::function<platform::Data()> form(std::vector<Field> fields);
};

} // namespace vtr
