// What a batch does, apart from where it runs: the brackets, the operator and its parameters,
// the output folder and the names. A plan file carries it to other machines, which each run
// their shard of the brackets.
#pragma once

#include "batch/BatchGrouping.h"
#include "imagestore/Params.h"

#include <cstddef>
#include <string>
#include <vector>

enum class BatchOperator { Sum, Hdr };

struct BatchSettings {
    BatchOperator op = BatchOperator::Sum;
    SumParams sum;  // the record of the chosen operator is the one used
    HdrParams hdr;
    std::string colorModel = "rgb"; // tone mapping's colour model, rgb or hsl
    bool align = false, preview = false, projects = false;
    int quality = 90, previewSize = 500, whiteBalance = 1;
    std::string format = "jpg";           // jpg, tif, bmp, or png (16-bit only)
    int depth = 8;                        // bits per channel of the results: 8, or 16 for tif and png
    std::string name = "{name}{suffix}";  // {name}: first frame without extension, {suffix}: the
                                          // operator's, {n}: the bracket number
    std::string outDir;
};

struct BatchPlanBracket {
    int number = 0; // from 1, in capture order over the whole card
    std::vector<std::string> frames;
    std::vector<float> shutters;
    int width = 0, height = 0;
};

struct BatchPlan {
    BatchSettings settings;
    std::vector<BatchPlanBracket> brackets;
    std::vector<std::string> singles; // frames that form no bracket, listed and skipped
    std::vector<BatchUnreadable> unreadable;
};

const char* OperatorName(BatchOperator op); // "sum", "hdr"
bool OperatorFromName(const std::string& name, BatchOperator& op);
// The result suffix of the chosen operator's mode, as Save Result appends it.
std::string OperatorSuffix(const BatchSettings& s);
// The mode's command-line name.
std::string OperatorModeName(const BatchSettings& s);
bool FormatKnown(const std::string& format);
// Why a format cannot be written at a depth (empty when it can): 16 bits go to tif and png only,
// and png results are always 16-bit.
std::string DepthProblem(const std::string& format, int depth);

BatchPlan MakeBatchPlan(const BatchGrouping& grouping, const BatchSettings& settings);

// The result of a bracket under the output folder, and its project beside it.
std::string BatchOutputPath(const BatchSettings& s, const BatchPlanBracket& b);
std::string BatchProjectPath(const BatchSettings& s, const BatchPlanBracket& b);

// Indices of the brackets shard `shard` of `shards` runs: every shards-th from the shard-th.
std::vector<size_t> ShardBrackets(size_t count, int shard, int shards);
// "I/N" with 1 <= I <= N.
bool ParseShard(const std::string& text, int& shard, int& shards);

std::string PlanToJson(const BatchPlan& plan);
// False with a reason for anything but a plan this program wrote (the file may come from
// anywhere on shared storage).
bool PlanFromJson(const std::string& text, BatchPlan& plan, std::string& error);
bool WritePlanFile(const BatchPlan& plan, const std::string& path, std::string& error);
bool ReadPlanFile(const std::string& path, BatchPlan& plan, std::string& error);
