/*
 * Turns form fields into the bytes of a multipart body in two stages. `parts` lays the fields out
 * as a flat list of pieces without knowing the boundary, and `data` writes those pieces out with
 * it. `body` runs both, but first checks every field's value against the boundary, so a failing
 * form throws before a byte is written. `form` wraps `body` in a closure that does the work when
 * called.
 */
#include "APIClient/Multipart/MultipartFormBuilder.h"

#include "APIClient/Client/BaseAPI.h"

#include <algorithm>
#include <string_view>

namespace vtr {

namespace {

constexpr std::string_view crlf = "\r\n";

// Escapes byte by byte, so UTF-8 text passes through unchanged: `a"b` becomes `"a%22b"`, quotes
// included.
std::string quotedName(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"')
            quoted += "%22";
        else if (c == '\r')
            quoted += "%0D";
        else if (c == '\n')
            quoted += "%0A";
        else
            quoted += c;
    }
    return quoted + "\"";
}

void append(platform::Data& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Whether "CR LF -- boundary" occurs in the value, counting the line break that precedes every
// value in the body.
bool holdsDelimiter(std::string_view value, const std::string& boundary) {
    const std::string delimiter = "\r\n--" + boundary;
    // Prefixing the line break catches a value that starts with the dashes: with boundary `abc`,
    // the value `--abc` becomes CR LF `--abc`, a match, although the value alone has no CR LF.
    std::string preceded(crlf);
    preceded.append(value);
    return preceded.find(delimiter) != std::string::npos;
}

} // namespace

// A parameter yields six pieces and a file eight, followed by one closing boundary; with no fields
// the list is the closing boundary alone.
std::vector<Part> MultipartFormBuilder::parts(const std::vector<Field>& fields) {
    std::vector<Part> parts;
    for (const auto& field : fields) {
        parts.push_back(Part::openBoundary());
        if (const auto* parameter = std::get_if<Field::Parameter>(&field.value)) {
            parts.push_back(
                Part::string("Content-Disposition: form-data; name=" + quotedName(parameter->key)));
            parts.push_back(Part::linebreak());
            // The first line break ends the header line and this one makes the empty line that
            // separates headers from the value.
            parts.push_back(Part::linebreak());
            parts.push_back(Part::string(parameter->value));
        } else {
            const auto& data = std::get<Field::Data>(field.value);
            parts.push_back(Part::string("Content-Disposition: form-data; name=" + quotedName(data.key) +
                                         "; filename=" + quotedName(data.filename)));
            parts.push_back(Part::linebreak());
            parts.push_back(Part::string("Content-Type: " + data.contentType));
            parts.push_back(Part::linebreak());
            parts.push_back(Part::linebreak());
            parts.push_back(Part::data(data.value));
        }
        parts.push_back(Part::linebreak());
    }
    parts.push_back(Part::closeBoundary());
    return parts;
}

// Performs no check for the boundary inside values; that is done in `body`, so direct callers must
// do it themselves.
platform::Data MultipartFormBuilder::data(const std::vector<Part>& parts, const std::string& boundary) {
    platform::Data out;
    for (const auto& part : parts) {
        std::visit(
            [&](const auto& piece) {
                using P = std::decay_t<decltype(piece)>;
                if constexpr (std::is_same_v<P, Part::String>) {
                    append(out, piece.text);
                } else if constexpr (std::is_same_v<P, Part::Data>) {
                    out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
                } else if constexpr (std::is_same_v<P, Part::OpenBoundary>) {
                    append(out, "--" + boundary);
                    append(out, crlf);
                } else if constexpr (std::is_same_v<P, Part::Linebreak>) {
                    append(out, crlf);
                } else {
                    append(out, "--" + boundary + "--");
                    append(out, crlf);
                }
            },
            part.value);
    }
    return out;
}

platform::Data MultipartFormBuilder::body(const std::vector<Field>& fields, const std::string& boundary) {
    for (const auto& field : fields) {
        if (const auto* parameter = std::get_if<Field::Parameter>(&field.value)) {
            if (holdsDelimiter(parameter->value, boundary))
                throw MultipartFormBoundaryError(parameter->key);
        } else {
            const auto& data = std::get<Field::Data>(field.value);
            // Views the file's bytes as text without copying them; the search goes by length, so
            // zero bytes do not end it.
            const std::string_view bytes(reinterpret_cast<const char*>(data.value.data()), data.value.size());
            if (holdsDelimiter(bytes, boundary))
                throw MultipartFormBoundaryError(data.key);
        }
    }
    return data(parts(fields), boundary);
}

std::function<platform::Data()> MultipartFormBuilder::form(std::vector<Field> fields) {
    // The closure owns the fields and can be called repeatedly. A boundary clash throws from the
    // call, not from `form`.
    return [fields = std::move(fields)] { return body(fields, MultipartForm::defaultBoundary()); };
}

} // namespace vtr
