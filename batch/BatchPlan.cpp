#include "batch/BatchPlan.h"

#include "imagestore/OperatorModes.h"
#include "imagestore/ParamFields.h"
#include "imagestore/SafeWrite.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

constexpr int kPlanVersion = 1;
// A plan lists frames by name; a file larger than this is not one of ours.
constexpr std::streamoff kMaxPlanBytes = 64 << 20;

std::string Quote(const std::string& s)
{
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            q += buf;
        } else {
            q += (char)c; // file names are bytes; they go through as they are
        }
    }
    return q + "\"";
}

std::string Number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v); // enough digits for a float to read back exactly
    return buf;
}

// A JSON value, just enough for plans.
struct Json {
    enum Kind { Null, Bool, Num, Str, Arr, Obj } kind = Null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json* Get(const std::string& key) const
    {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : t(text) {}
    bool Read(Json& out)
    {
        if (!Value(out, 0))
            return false;
        Space();
        return at == t.size();
    }

private:
    void Space()
    {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t'))
            ++at;
    }
    bool Literal(const char* word)
    {
        const size_t n = std::char_traits<char>::length(word);
        if (t.compare(at, n, word) != 0)
            return false;
        at += n;
        return true;
    }
    bool String(std::string& out)
    {
        if (at >= t.size() || t[at] != '"')
            return false;
        ++at;
        while (at < t.size() && t[at] != '"') {
            char c = t[at++];
            if (c == '\\') {
                if (at >= t.size())
                    return false;
                c = t[at++];
                if (c == 'u') {
                    if (at + 4 > t.size())
                        return false;
                    const unsigned v = (unsigned)std::strtoul(t.substr(at, 4).c_str(), nullptr, 16);
                    at += 4;
                    if (v >= 0x80)
                        return false; // we only ever escape control characters
                    c = (char)v;
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                } else if (c != '"' && c != '\\' && c != '/') {
                    return false;
                }
            }
            out += c;
        }
        if (at >= t.size())
            return false;
        ++at;
        return true;
    }
    bool Value(Json& v, int depth)
    {
        if (depth > 16)
            return false;
        Space();
        if (at >= t.size())
            return false;
        const char c = t[at];
        if (c == '{') {
            v.kind = Json::Obj;
            ++at;
            Space();
            if (at < t.size() && t[at] == '}')
                return ++at, true;
            for (;;) {
                Space();
                std::string key;
                if (!String(key))
                    return false;
                Space();
                if (at >= t.size() || t[at++] != ':')
                    return false;
                if (!Value(v.fields[key], depth + 1))
                    return false;
                Space();
                if (at < t.size() && t[at] == ',') {
                    ++at;
                    continue;
                }
                return at < t.size() && t[at++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::Arr;
            ++at;
            Space();
            if (at < t.size() && t[at] == ']')
                return ++at, true;
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back(), depth + 1))
                    return false;
                Space();
                if (at < t.size() && t[at] == ',') {
                    ++at;
                    continue;
                }
                return at < t.size() && t[at++] == ']';
            }
        }
        if (c == '"') {
            v.kind = Json::Str;
            return String(v.s);
        }
        if (Literal("true") || Literal("false")) {
            v.kind = Json::Bool;
            v.b = t[at - 1] == 'e' && t[at - 2] == 'u';
            return true;
        }
        if (Literal("null"))
            return true;
        const char* begin = t.c_str() + at;
        char* end = nullptr;
        v.n = std::strtod(begin, &end);
        if (end == begin || !std::isfinite(v.n))
            return false;
        v.kind = Json::Num;
        at += (size_t)(end - begin);
        return true;
    }

    const std::string& t;
    size_t at = 0;
};

template <class Record, size_t N>
std::string RecordJson(const ParamField<Record> (&fields)[N], const Record& r)
{
    std::string s;
    for (const auto& f : fields) {
        s += s.empty() ? "" : ", ";
        s += Quote(f.name) + ": " + (f.flag ? std::string(r.*f.flag ? "true" : "false") : Number(r.*f.value));
    }
    return "{" + s + "}";
}

// Every field must be there and in range: a plan is run on machines that cannot ask back.
template <class Record, size_t N>
bool RecordFromJson(const ParamField<Record> (&fields)[N], const Json& j, Record& r, std::string& error)
{
    for (const auto& f : fields) {
        const Json* v = j.Get(f.name);
        if (f.flag && v && v->kind == Json::Bool) {
            r.*f.flag = v->b;
        } else if (f.value && v && v->kind == Json::Num && v->n >= f.minValue && v->n <= f.maxValue) {
            r.*f.value = (float)v->n;
        } else {
            error = std::string("parameter ") + f.name + " is missing or out of range";
            return false;
        }
    }
    return true;
}

const Json* Need(const Json& j, const char* key, Json::Kind kind, std::string& error)
{
    const Json* v = j.Get(key);
    if (!v || v->kind != kind) {
        error = std::string("no valid \"") + key + "\"";
        return nullptr;
    }
    return v;
}

std::string Stem(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string s = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(0, dot);
}

std::string Replace(std::string s, const std::string& token, const std::string& by)
{
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + by.size()))
        s.replace(at, token.size(), by);
    return s;
}

std::string OutputStem(const BatchSettings& s, const BatchPlanBracket& b)
{
    const std::string first = b.frames.empty() ? "bracket" : Stem(b.frames.front());
    std::string name = Replace(Replace(Replace(s.name, "{name}", first), "{suffix}", OperatorSuffix(s)), "{n}",
                               std::to_string(b.number));
    // The pattern names a file in the output folder, never a path out of it.
    for (char& c : name)
        if (c == '/')
            c = '_';
    if (name.empty() || name == "." || name == "..")
        name = first + OperatorSuffix(s);
    const std::string dir = s.outDir.empty() || s.outDir.back() == '/' ? s.outDir : s.outDir + "/";
    return dir + name;
}

} // namespace

const char* OperatorName(BatchOperator op) { return op == BatchOperator::Hdr ? "hdr" : "sum"; }

bool OperatorFromName(const std::string& name, BatchOperator& op)
{
    if (name == "sum" || name == "hdr") {
        op = name == "hdr" ? BatchOperator::Hdr : BatchOperator::Sum;
        return true;
    }
    return false;
}

std::string OperatorSuffix(const BatchSettings& s)
{
    return s.op == BatchOperator::Hdr ? FactsOf(s.hdr.mode).resultSuffix : FactsOf(s.sum.mode).resultSuffix;
}

std::string OperatorModeName(const BatchSettings& s)
{
    return s.op == BatchOperator::Hdr ? FactsOf(s.hdr.mode).cliName : FactsOf(s.sum.mode).cliName;
}

bool FormatKnown(const std::string& format)
{
    return format == "jpg" || format == "tif" || format == "bmp" || format == "png";
}

std::string DepthProblem(const std::string& format, int depth)
{
    if (depth != 8 && depth != 16)
        return "the depth is 8 or 16";
    if (depth == 16 && format != "tif" && format != "png")
        return "16-bit results are tif or png";
    if (depth == 8 && format == "png")
        return "png results are 16-bit: add --depth 16";
    return {};
}

BatchPlan MakeBatchPlan(const BatchGrouping& grouping, const BatchSettings& settings)
{
    BatchPlan plan;
    plan.settings = settings;
    int number = 0;
    for (const BatchBracket& b : grouping.brackets) {
        BatchPlanBracket pb;
        pb.number = ++number;
        for (const BatchFrame& f : b.frames) {
            pb.frames.push_back(f.path);
            pb.shutters.push_back(f.shutter);
        }
        pb.width = b.frames.front().width;
        pb.height = b.frames.front().height;
        plan.brackets.push_back(std::move(pb));
    }
    for (const BatchFrame& f : grouping.singles)
        plan.singles.push_back(f.path);
    plan.unreadable = grouping.unreadable;
    return plan;
}

std::string BatchOutputPath(const BatchSettings& s, const BatchPlanBracket& b)
{
    return OutputStem(s, b) + "." + s.format;
}

std::string BatchProjectPath(const BatchSettings& s, const BatchPlanBracket& b) { return OutputStem(s, b) + ".bxl"; }

std::vector<size_t> ShardBrackets(size_t count, int shard, int shards)
{
    std::vector<size_t> out;
    if (shards < 1 || shard < 1 || shard > shards)
        return out;
    for (size_t i = (size_t)(shard - 1); i < count; i += (size_t)shards)
        out.push_back(i);
    return out;
}

bool ParseShard(const std::string& text, int& shard, int& shards)
{
    int i = 0, n = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d/%d%c", &i, &n, &tail) != 2 || n < 1 || i < 1 || i > n)
        return false;
    shard = i;
    shards = n;
    return true;
}

std::string PlanToJson(const BatchPlan& plan)
{
    const BatchSettings& s = plan.settings;
    std::ostringstream o;
    o << "{\n  \"brixelBatchPlan\": " << kPlanVersion << ",\n";
    o << "  \"operator\": " << Quote(OperatorName(s.op)) << ",\n";
    o << "  \"mode\": " << Quote(OperatorModeName(s)) << ",\n";
    if (s.op == BatchOperator::Hdr) {
        o << "  \"params\": " << RecordJson(kHdrFields, s.hdr) << ",\n";
        o << "  \"colorModel\": " << Quote(s.colorModel) << ",\n";
    } else {
        o << "  \"params\": " << RecordJson(kSumFields, s.sum) << ",\n";
        o << "  \"weights\": [";
        for (int i = 0; i < kMaxWeightedImages; ++i)
            o << (i ? ", " : "") << s.sum.imageWeights[i];
        o << "],\n";
    }
    o << "  \"align\": " << (s.align ? "true" : "false") << ",\n";
    o << "  \"preview\": " << (s.preview ? "true" : "false") << ",\n";
    o << "  \"previewSize\": " << s.previewSize << ",\n";
    o << "  \"rawWhiteBalance\": " << s.whiteBalance << ",\n";
    o << "  \"projects\": " << (s.projects ? "true" : "false") << ",\n";
    o << "  \"format\": " << Quote(s.format) << ",\n";
    o << "  \"quality\": " << s.quality << ",\n";
    o << "  \"depth\": " << s.depth << ",\n";
    o << "  \"name\": " << Quote(s.name) << ",\n";
    o << "  \"output\": " << Quote(s.outDir) << ",\n";
    o << "  \"brackets\": [";
    for (size_t i = 0; i < plan.brackets.size(); ++i) {
        const BatchPlanBracket& b = plan.brackets[i];
        o << (i ? ",\n" : "\n") << "    {\"number\": " << b.number << ", \"width\": " << b.width
          << ", \"height\": " << b.height << ", \"frames\": [";
        for (size_t k = 0; k < b.frames.size(); ++k)
            o << (k ? ", " : "") << Quote(b.frames[k]);
        o << "], \"shutters\": [";
        for (size_t k = 0; k < b.shutters.size(); ++k)
            o << (k ? ", " : "") << Number(b.shutters[k]);
        o << "]}";
    }
    o << "\n  ],\n  \"singles\": [";
    for (size_t i = 0; i < plan.singles.size(); ++i)
        o << (i ? ", " : "") << Quote(plan.singles[i]);
    o << "]\n}\n";
    return o.str();
}

bool PlanFromJson(const std::string& text, BatchPlan& out, std::string& error)
{
    Json j;
    if (!JsonReader(text).Read(j) || j.kind != Json::Obj) {
        error = "not a batch plan";
        return false;
    }
    const Json* version = j.Get("brixelBatchPlan");
    if (!version || version->kind != Json::Num || version->n != kPlanVersion) {
        error = "not a batch plan of this version";
        return false;
    }
    BatchPlan plan;
    BatchSettings& s = plan.settings;
    const Json *op = Need(j, "operator", Json::Str, error), *mode = Need(j, "mode", Json::Str, error),
               *params = Need(j, "params", Json::Obj, error);
    if (!op || !mode || !params)
        return false;
    if (!OperatorFromName(op->s, s.op)) {
        error = "unknown operator " + op->s;
        return false;
    }
    if (s.op == BatchOperator::Hdr) {
        const Json* cm = Need(j, "colorModel", Json::Str, error);
        if (!cm || !HdrModeFromCliName(mode->s.c_str(), s.hdr.mode) || !RecordFromJson(kHdrFields, *params, s.hdr, error))
            return error.empty() ? (error = "unknown mode " + mode->s, false) : false;
        if (cm->s != "rgb" && cm->s != "hsl")
            return error = "unknown colour model " + cm->s, false;
        s.colorModel = cm->s;
    } else {
        const Json* w = Need(j, "weights", Json::Arr, error);
        if (!w || !SumModeFromCliName(mode->s.c_str(), s.sum.mode) || !RecordFromJson(kSumFields, *params, s.sum, error))
            return error.empty() ? (error = "unknown mode " + mode->s, false) : false;
        if (w->items.size() != (size_t)kMaxWeightedImages)
            return error = "weights: " + std::to_string(kMaxWeightedImages) + " numbers expected", false;
        for (int i = 0; i < kMaxWeightedImages; ++i) {
            const Json& v = w->items[i];
            if (v.kind != Json::Num || v.n < kImageWeightMin || v.n > kImageWeightMax || v.n != std::floor(v.n))
                return error = "weights out of range", false;
            s.sum.imageWeights[i] = (int32_t)v.n;
        }
    }
    struct IntField {
        const char* key;
        int* to;
        int lo, hi;
    } ints[] = {{"quality", &s.quality, 1, 100}, {"previewSize", &s.previewSize, 1, 100000},
                {"rawWhiteBalance", &s.whiteBalance, 0, 1}};
    for (const IntField& f : ints) {
        const Json* v = Need(j, f.key, Json::Num, error);
        if (!v)
            return false;
        if (v->n < f.lo || v->n > f.hi || v->n != std::floor(v->n))
            return error = std::string(f.key) + " out of range", false;
        *f.to = (int)v->n;
    }
    struct FlagField {
        const char* key;
        bool* to;
    } flags[] = {{"align", &s.align}, {"preview", &s.preview}, {"projects", &s.projects}};
    for (const FlagField& f : flags) {
        const Json* v = Need(j, f.key, Json::Bool, error);
        if (!v)
            return false;
        *f.to = v->b;
    }
    const Json *format = Need(j, "format", Json::Str, error), *name = Need(j, "name", Json::Str, error),
               *outDir = Need(j, "output", Json::Str, error), *brackets = Need(j, "brackets", Json::Arr, error),
               *singles = Need(j, "singles", Json::Arr, error);
    if (!format || !name || !outDir || !brackets || !singles)
        return false;
    if (!FormatKnown(format->s))
        return error = "unknown format " + format->s, false;
    s.format = format->s;
    // Plans without a depth ask for 8-bit results.
    if (const Json* d = j.Get("depth")) {
        if (d->kind != Json::Num || (d->n != 8 && d->n != 16))
            return error = "depth out of range", false;
        s.depth = (int)d->n;
    }
    if (const std::string why = DepthProblem(s.format, s.depth); !why.empty())
        return error = why, false;
    s.name = name->s;
    s.outDir = outDir->s;
    for (const Json& b : brackets->items) {
        BatchPlanBracket pb;
        const Json *number = Need(b, "number", Json::Num, error), *frames = Need(b, "frames", Json::Arr, error),
                   *shutters = Need(b, "shutters", Json::Arr, error), *w = Need(b, "width", Json::Num, error),
                   *h = Need(b, "height", Json::Num, error);
        if (!number || !frames || !shutters || !w || !h)
            return false;
        if (frames->items.size() < 2 || shutters->items.size() != frames->items.size() || number->n < 1 ||
            number->n > 1e9)
            return error = "a bracket of the plan is not valid", false;
        pb.number = (int)number->n;
        pb.width = (int)std::fmin(std::fmax(w->n, 0), 1e9);
        pb.height = (int)std::fmin(std::fmax(h->n, 0), 1e9);
        for (size_t k = 0; k < frames->items.size(); ++k) {
            if (frames->items[k].kind != Json::Str || shutters->items[k].kind != Json::Num)
                return error = "a bracket of the plan is not valid", false;
            pb.frames.push_back(frames->items[k].s);
            pb.shutters.push_back((float)shutters->items[k].n);
        }
        plan.brackets.push_back(std::move(pb));
    }
    for (const Json& f : singles->items)
        if (f.kind == Json::Str)
            plan.singles.push_back(f.s);
    out = std::move(plan);
    return true;
}

bool WritePlanFile(const BatchPlan& plan, const std::string& path, std::string& error)
{
    wxString reason;
    if (SafeWriteFile(path, PlanToJson(plan), &reason))
        return true;
    error = "cannot write " + path + (reason.empty() ? "" : ": " + std::string(reason.utf8_str()));
    return false;
}

bool ReadPlanFile(const std::string& path, BatchPlan& plan, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    struct stat st;
    if (!in || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + path;
        return false;
    }
    if (st.st_size > kMaxPlanBytes) {
        error = path + " is not a batch plan";
        return false;
    }
    std::string text((size_t)st.st_size, '\0');
    in.read(text.data(), (std::streamsize)text.size());
    if (!in || !PlanFromJson(text, plan, error)) {
        error = path + ": " + (error.empty() ? "cannot read" : error);
        return false;
    }
    return true;
}
