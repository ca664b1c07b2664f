/*
 * Checks the two helpers that shorten source locations: one cuts a path, the other cuts a
 * compiler's function signature down to the bare name.
 */
#include "CoreToolbelt/SourceLocation.h"

#include <gtest/gtest.h>

namespace vtr {
namespace {

// Keeps the last two path components. With no folder in front the path comes back whole, so
// "/Broker.cpp" keeps its slash.
TEST(SourceLocation, AFileIsNamedByItsFolderAndName) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/builder/ferne/Sources/VeskXPCHelper/VeskXPCHelper.cpp", "VeskXPCHelper/VeskXPCHelper.cpp"},
        {"../../Sources/VTRLogging/Log.h", "VTRLogging/Log.h"},
        {"/Broker.cpp", "/Broker.cpp"},
        {"Broker.cpp", "Broker.cpp"},
    };
    for (const auto& [path, id] : cases)
        EXPECT_EQ(fileID(path), id) << path;
}

TEST(SourceLocation, AFunctionIsNamedByItsPlainName) {
    // The name can't be found by the first parenthesis or the last "::" alone: return types may
    // hold std::function<void(int)>, namespaces may be written in parentheses, and operator() has
    // a pair in its name. A lambda is named after its enclosing function.
    const std::pair<std::string, std::string> cases[] = {
        {"void vtr::VeskXPCHelper::start(int) const", "start"},
        {"int main(int, char**)", "main"},
        {"vtr::DatadogLogger::DatadogLogger(vtr::StaticString)", "DatadogLogger"},
        {"vtr::Log::~Log()", "~Log"},
        {"std::map<std::string, std::function<void(int)> > vtr::tables()", "tables"},
        {"vtr::VeskXPCHelper::start()::<lambda(int)>", "start"},
        {"platform::Awaitable<void> vtr::run(T) [with T = int]", "run"},
        {"void vtr::{anonymous}::Helper::apply<int>(int)", "apply"},
        {"void (anonymous namespace)::helper()", "helper"},
        {"auto vtr::X::operator()(int) const", "operator()"},
        {"bool vtr::operator<(const A&, const A&)", "operator<"},
        {"std::ostream& vtr::operator<<(std::ostream&, const A&)", "operator<<"},
        {"virtual void diagnostics::tests::{anonymous}::DiagnosticsTest_Run_Test::TestBody()", "TestBody"},
        {"start()", "start"},
        {"sentryDSN", "sentryDSN"},
        {"", ""},
    };
    for (const auto& [signature, name] : cases)
        EXPECT_EQ(plainFunctionName(signature), name) << signature;
}

} // namespace
} // namespace vtr
