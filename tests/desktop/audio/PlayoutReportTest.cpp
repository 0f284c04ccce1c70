#include "audio/PlayoutReport.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// The report as the engine drives it: a look whenever one is due, on every 20 ms tick.
TEST(PlayoutReportTest, OneLineAPeriodAtMostAndOnlyWhenACountMoved) {
    struct Step {
        double at;
        double blocksPerSecondSince;  // the device's pace since the step before
        PlayoutCounts counts;
        std::vector<Playout::Queue> heard;
        std::optional<std::string> line;
    };
    // The engine had counted before this run began: its lines count from the beginning.
    const PlayoutCounts before{4, 7, 0, 0};
    const Step steps[] = {
        {129.9, 49.5, {4, 8, 0, 0}, {{"ana", 3, 2}}, std::nullopt},  // not a period yet
        {130, 49.5, {4, 8, 0, 0}, {{"ana", 3, 2}, {"bia", 5, 4}},
         "Reprodução a 49,5 blocos/s: saída vazia 0, mixer sem quadro 1, filas reiniciadas 0, quadros descartados 0; "
         "fila/alvo ana 3/2, bia 5/4."},
        {140, 50.5, {6, 8, 1, 12}, {}, std::nullopt},  // moved, but within the period of the last line
        {160, 50.5, {6, 8, 1, 12}, {},
         "Reprodução a 50,5 blocos/s: saída vazia 2, mixer sem quadro 1, filas reiniciadas 1, quadros descartados 12."},
        {190, 50, {6, 8, 1, 12}, {{"ana", 2, 2}}, std::nullopt},  // a period in which nothing moved
        {220, 48, {6, 8, 1, 13}, {{"ana", 2, 2}},
         "Reprodução a 48,0 blocos/s: saída vazia 2, mixer sem quadro 1, filas reiniciadas 1, quadros descartados 13; "
         "fila/alvo ana 2/2."},
    };
    PlayoutReport report;
    double at = 100;
    double rendered = 1e6;
    report.begin(at, static_cast<std::uint64_t>(rendered), before);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        rendered += (step.at - at) * step.blocksPerSecondSince * PlayoutReport::blockSamples;
        at = step.at;
        std::optional<std::string> line;
        if (report.due(at)) line = report.look(at, static_cast<std::uint64_t>(rendered), step.counts, step.heard);
        EXPECT_EQ(line, step.line);
    }
}

}  // namespace
}  // namespace veltrano
