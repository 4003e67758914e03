// CSV and plot output: the files a user opens after a run.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "sim/bench/record.h"

using namespace morvane::bench;
namespace fs = std::filesystem;

namespace {

// Writes CSV files through CsvWriter, turns them into plots with gnuplot and checks the resulting
// bytes. Each test gets a scratch directory that is made before it and removed after it, so no
// test sees another's files. The plot tests go from write_csv to gnuplot_script to run_gnuplot and
// then read the output back, so they need a working gnuplot on the machine.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("morvane-record-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string slurp(const fs::path& p)
    {
        // Binary mode keeps line ends and PNG bytes exactly as written, which the comparisons rely
        // on.
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string write_csv(const std::vector<std::string>& cols)
    {
        const std::string path = (dir_ / "run.csv").string();
        CsvWriter w(path, cols);
        for (int i = 0; i < 200; ++i) {
            std::vector<std::string> cells;
            // Each column is a sawtooth from 0 to 49 at its own rate, so the traces differ: in row
            // 30 the first column holds 30 and the second 60 % 50 = 10.
            for (size_t c = 0; c < cols.size(); ++c) cells.push_back(std::to_string((i * (c + 1)) % 50));
            w.row(i * 0.001, cells);
        }
        // Closed before the path is handed back, so gnuplot finds the whole file.
        w.close();
        return path;
    }
    fs::path dir_;
};

TEST_F(RecordTest, CsvHasTimeFirstAndOneRowPerSample)
{
    const std::string path = (dir_ / "a.csv").string();
    CsvWriter w(path, {"board.speed_rpm", "guiVar.pulseWidth"});
    w.row(0.0005, {"-12.5", "60"});
    w.row(0.0015, {"3", "61"});
    w.close();
    // The header line is not counted. Times are printed with six decimals, while the cells go out
    // as the text they were given.
    EXPECT_EQ(w.rows(), 2u);
    EXPECT_EQ(slurp(path), "time_s,board.speed_rpm,guiVar.pulseWidth\n0.000500,-12.5,60\n0.001500,3,61\n");
    // The writer does not create a missing parent directory; it throws.
    EXPECT_THROW(CsvWriter((dir_ / "missing" / "x.csv").string(), {"a"}), OutputError);
}

TEST_F(RecordTest, PlotFormatComesFromTheExtension)
{
    PlotFormat f{};
    EXPECT_TRUE(plot_format_for("out/demo.png", f));
    EXPECT_EQ(f, PlotFormat::Png);
    // The extension is matched without regard to case, and a bare "png" with no dot is not an
    // extension.
    EXPECT_TRUE(plot_format_for("demo.SVG", f));
    EXPECT_EQ(f, PlotFormat::Svg);
    EXPECT_FALSE(plot_format_for("demo.pdf", f));
    EXPECT_FALSE(plot_format_for("png", f));
}

TEST_F(RecordTest, SvgPlotHasLabelledPanelsAndLegendsForTheRecordedSignals)
{
    const std::vector<std::string> cols = {"board.speed_rpm",
                                           "guiMotorSpeed",
                                           "firmVar.pulseWidth",
                                           "guiVar.pulseWidth",
                                           "moduleCurrent",
                                           "fault.overCurrent",
                                           "led",
                                           "bridge.A"};
    const std::string csv = write_csv(cols);
    const std::string out = (dir_ / "p.svg").string();
    run_gnuplot(gnuplot_script(csv, cols, out, PlotFormat::Svg, "test run"), dir_.string());
    const std::string svg = slurp(out);
    for (const char* text : {"speed [rpm]", "duty [%]", "current [A]", "time [s]", "guiMotorSpeed", "firmVar.pulseWidth",
                             "moduleCurrent", "fault.overCurrent", "test run"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    // No voltage column was recorded, so there is no voltage panel; the over-current flag is a
    // state lane, not a current trace.
    EXPECT_EQ(svg.find("voltage [V]"), std::string::npos);
    const std::string script = gnuplot_script(csv, cols, out, PlotFormat::Svg, "t");
    // Speed, duty and current take one panel each and the state lanes a fourth; a voltage panel
    // would make it five.
    EXPECT_NE(script.find("layout 4,1"), std::string::npos) << script;
}

TEST_F(RecordTest, PngPlotIsAPngAndGnuplotErrorsAreReported)
{
    const std::vector<std::string> cols = {"board.speed_rpm", "board.vbus"};
    const std::string csv = write_csv(cols);
    const std::string out = (dir_ / "p.png").string();
    run_gnuplot(gnuplot_script(csv, cols, out, PlotFormat::Png, "png"), dir_.string());
    const std::string png = slurp(out);
    // Stops here on an empty or stunted file, before its first bytes are compared with the PNG
    // signature.
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    try {
        run_gnuplot("plot 'no-such-file.csv' using 1:2\n", dir_.string());
        // Reached only if run_gnuplot returns normally although its data file does not exist.
        ADD_FAILURE() << "gnuplot error not reported";
    } catch (const OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("gnuplot failed"), std::string::npos) << e.what();
    }
}

} // namespace
