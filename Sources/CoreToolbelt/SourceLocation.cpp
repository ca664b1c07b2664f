/*
 * Shortens location text: a path to its last folder and file, a signature to the bare function
 * name. The signature is scanned from the left, tracking template depth, until an operator name or
 * the first parenthesis outside template arguments; an ordinary name is then read backwards from
 * that parenthesis.
 */
#include "CoreToolbelt/SourceLocation.h"

#include <cctype>

namespace vtr {

std::string fileID(std::string_view path) {
    auto last = path.rfind('/');
    if (last == std::string_view::npos)
        return std::string(path);
    // With the only slash at index 0, `last - 1` would wrap round and find that slash again, so
    // the search is skipped and "/C.cpp" stays whole.
    auto folder = last == 0 ? std::string_view::npos : path.rfind('/', last - 1);
    return std::string(folder == std::string_view::npos ? path : path.substr(folder + 1));
}

namespace {

bool isNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '~' || c == '$';
}

} // namespace

std::string plainFunctionName(std::string_view signature) {
    if (const auto with = signature.find(" [with "); with != std::string_view::npos)
        signature = signature.substr(0, with);
    constexpr std::string_view anonymous = "(anonymous namespace)";
    constexpr std::string_view operatorWord = "operator";
    int templateDepth = 0;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        const auto rest = signature.substr(i);
        if (rest.starts_with(anonymous)) {
            // Stops on the closing parenthesis, which the loop's increment then passes; otherwise
            // the opening one would be taken for a parameter list.
            i += anonymous.size() - 1;
            continue;
        }
        // Checked before angle brackets are counted, so the symbol in "operator<" never changes
        // the depth; the neighbouring characters rule out names such as "myoperator".
        if (rest.starts_with(operatorWord) && (i == 0 || !isNameCharacter(signature[i - 1])) &&
            (rest.size() == operatorWord.size() || !isNameCharacter(rest[operatorWord.size()]))) {
            // The operator's symbol runs to its parameter list; "operator()" holds one of its own.
            auto end = operatorWord.size();
            if (rest.substr(end).starts_with("()"))
                end += 2;
            while (end < rest.size() && rest[end] != '(')
                ++end;
            return std::string(rest.substr(0, end));
        }
        const char c = signature[i];
        if (c == '<')
            ++templateDepth;
        else if (c == '>' && templateDepth > 0)
            --templateDepth;
        else if (c == '(' && templateDepth == 0) {
            // The first parameter list: the name ends here, after any template arguments of its own.
            auto end = i;
            // Walks back to the matching '<': for "run<A<int>>(" `end` lands just after "run".
            if (end > 0 && signature[end - 1] == '>') {
                int depth = 0;
                while (end > 0) {
                    const char d = signature[--end];
                    depth += d == '>' ? 1 : d == '<' ? -1 : 0;
                    if (depth == 0)
                        break;
                }
            }
            auto start = end;
            while (start > 0 && isNameCharacter(signature[start - 1]))
                --start;
            // No name precedes the parenthesis, so the text is returned whole, less any "[with"
            // suffix.
            if (start == end)
                break;
            return std::string(signature.substr(start, end - start));
        }
    }
    return std::string(signature);
}

} // namespace vtr
