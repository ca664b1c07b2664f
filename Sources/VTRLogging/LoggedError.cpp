/*
 * Classifies a stored exception by rethrowing and catching it, so the three accessors share one
 * set of rules and differ only in the handlers they pass.
 */
#include "VTRLogging/LoggedError.h"

#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TypeName.h"

#include <typeinfo>

namespace vtr {
namespace {

// Visits the stored exception as the most specific of the types we know, without copying it.
template <typename OnPlatform, typename OnStd, typename OnOther>
auto visit(const std::exception_ptr& error, OnPlatform onPlatform, OnStd onStd, OnOther onOther) {
    // Rethrowing a null pointer is undefined, so an empty error gets the fallback answers, as an
    // exception of a foreign type does.
    if (!error)
        return onOther();
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        // Tried before std::exception: a platform error derived from that class would otherwise
        // lose its own domain and code.
        return onPlatform(e);
    } catch (const std::exception& e) {
        return onStd(e);
    } catch (...) {
        return onOther();
    }
}

} // namespace

std::string LoggedError::description() const {
    return visit(
        error_, [](const platform::Error& e) { return e.description(); },
        [](const std::exception& e) { return std::string(e.what()); },
        [] { return std::string("unknown error"); });
}

std::string LoggedError::domain() const {
    // typeid looks through the reference, so a std::out_of_range gives its own name.
    return visit(
        error_, [](const platform::Error& e) { return e.domain(); },
        [](const std::exception& e) { return platform::unqualifiedTypeName(typeid(e)); },
        [] { return std::string("unknown"); });
}

long LoggedError::code() const {
    return visit(
        error_, [](const platform::Error& e) { return e.code(); }, [](const std::exception&) { return 0L; },
        [] { return 0L; });
}

} // namespace vtr
