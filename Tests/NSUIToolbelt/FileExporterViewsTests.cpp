/*
 * Drives platformAgnosticFileExporter in both directions through a view hosted in a test window.
 * In one direction a test stores a document in the view's state through a captured binding, and
 * after the host settles the shared exporter offers that document. In the other, save(), fail() or
 * cancel() on the exporter empties the state and hands the outcome to the completion, if there is
 * one. The host must exist before the binding is used, because the binding is captured when the
 * view's body runs.
 */
#include "NSUIToolbelt/FileExporter.h"

#include "Platform/UI/Declarative/Declarative.h"
#include "Platform/UI/Testing/TestHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vtr {
namespace {

using namespace platform::ui;
namespace ui = platform::ui::declarative;

// The smallest document the exporter template accepts here. The path serves as its identity and
// also gives the file URL, from which the proposed file name comes.
struct Report {
    std::string path;
    friend bool operator==(const Report&, const Report&) = default;
    const std::string& id() const { return path; }
    static platform::UTType contentType() { return platform::UTType::data(); }
    platform::URL fileURL() const { return platform::URL::fileURL(path); }
    std::vector<std::uint8_t> fileContents() const { return {'%', 'P', 'D', 'F'}; }
};

// A screen whose document lives in its own state; `file` reaches that state from the test.
struct Screen {
    // The view is copied into an AnyView, so it shares these pointers with the fixture to get its
    // binding and outcomes back out. The inner optional is empty until body() has run.
    std::shared_ptr<std::optional<ui::Binding<std::optional<Report>>>> file;
    std::shared_ptr<std::vector<std::string>> outcomes;
    bool reportsCompletion = true;

    ui::AnyView body(ui::ViewContext& context) const {
        auto binding = context.state<std::optional<Report>>(std::nullopt).binding();
        *file = binding;
        // Left empty when reportsCompletion is false, which is how the exporter is told that
        // nobody wants the outcome.
        std::function<void(std::exception_ptr)> completion;
        if (reportsCompletion) {
            // Copies the shared pointer into the closure, so the completion does not depend on
            // this Screen still existing.
            completion = [outcomes = outcomes](std::exception_ptr error) {
                if (!error) {
                    outcomes->push_back("saved");
                    return;
                }
                try {
                    // An exception_ptr cannot be inspected directly; rethrowing it is the way to
                    // reach what().
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    outcomes->push_back(e.what());
                }
            };
        }
        return platformAgnosticFileExporter<Report>(ui::Text("report"), binding, completion);
    }
};

struct Exporting : ::testing::Test {
    std::shared_ptr<std::optional<ui::Binding<std::optional<Report>>>> file =
        std::make_shared<std::optional<ui::Binding<std::optional<Report>>>>();
    std::shared_ptr<std::vector<std::string>> outcomes = std::make_shared<std::vector<std::string>>();
    // One exporter serves the whole process, so each test finishes or withdraws its export before
    // it ends. The first test relies on finding none at its start.
    FileExporter& exporter = FileExporter::shared();

    void set(std::optional<Report> report, platform::ui::testing::TestHost& host) {
        (*file)->set(std::move(report));
        host.settle();
    }
};

TEST_F(Exporting, ADocumentShowsTheExporterWithItsFileNameAndNoneTakesItAway) {
    platform::ui::testing::TestHost host(ui::AnyView(Screen{file, outcomes}));
    EXPECT_FALSE(exporter.current());
    set(Report{"/tmp/out/report.pdf"}, host);
    ASSERT_TRUE(exporter.current());
    // Only the last component of /tmp/out/report.pdf is proposed as the name.
    EXPECT_EQ(exporter.current()->defaultFilename, "report.pdf");
    EXPECT_EQ(exporter.current()->contentType, Report::contentType());
    EXPECT_EQ(exporter.current()->contents, (std::vector<std::uint8_t>{'%', 'P', 'D', 'F'}));

    set(std::nullopt, host);
    EXPECT_FALSE(exporter.current());
    // Withdrawing the document through the state is not an outcome, so the completion stays
    // silent.
    EXPECT_TRUE(outcomes->empty());
}

TEST_F(Exporting, FinishingOrCancellingEmptiesTheFileAndReportsTheOutcome) {
    platform::ui::testing::TestHost host(ui::AnyView(Screen{file, outcomes}));
    set(Report{"/tmp/a.pdf"}, host);
    exporter.save(platform::URL::fileURL("/home/me/a.pdf"));
    host.settle();
    EXPECT_EQ((*file)->get(), std::nullopt);

    set(Report{"/tmp/b.pdf"}, host);
    exporter.fail(std::make_exception_ptr(std::runtime_error("disk full")));
    host.settle();
    set(Report{"/tmp/c.pdf"}, host);
    exporter.cancel();
    host.settle();
    EXPECT_EQ((*file)->get(), std::nullopt);
    // A cancelled export arrives as an error with its own text, not as a null error, which would
    // read as "saved".
    EXPECT_EQ(*outcomes, (std::vector<std::string>{"saved", "disk full", "The user cancelled the export."}));
}

TEST_F(Exporting, WithoutACompletionNothingIsReported) {
    platform::ui::testing::TestHost host(ui::AnyView(Screen{file, outcomes, false}));
    set(Report{"/tmp/a.pdf"}, host);
    exporter.save(platform::URL::fileURL("/home/me/a.pdf"));
    host.settle();
    EXPECT_TRUE(outcomes->empty());
    // The state is emptied after a save even when no completion was given.
    EXPECT_EQ((*file)->get(), std::nullopt);
}

} // namespace
} // namespace vtr
