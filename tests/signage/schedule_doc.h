// Builds schedule documents for the tests: every element has a default,
// and a test overrides, omits or adds only what it is about.
#ifndef TESTS_SIGNAGE_SCHEDULE_DOC_H
#define TESTS_SIGNAGE_SCHEDULE_DOC_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace schedtest {

// Field values by element name; kOmit leaves the element out.
using Fields = std::map<std::string, std::string>;
// The escape ends after 01 only because the next letter, o, is no hex digit; a marker word
// starting with a to f would be drawn into the escape. elements() compares the whole value with
// this text, so the control byte keeps it apart from ordinary field text.
inline const std::string kOmit = "\x01omit";

// The extra text comes after the listed elements, so it can hold a second copy of an element that
// stands earlier in the same entry.
struct FileEntry {
    Fields fields;
    std::string extra;  // raw text appended inside the fileList element
};

struct Object {
    Fields fields;
    std::vector<FileEntry> files;  // fileCnt defaults to files.size()
};

struct Document {
    Fields root;
    Fields schedule;
    std::vector<Object> objects;
};

// Walks the defaults, not the overrides, so the order of the elements is fixed by the table. An
// override whose name is not in the table is dropped without a message. Values go in unescaped, so
// a test can also place markup in a field.
inline std::string elements(const std::vector<std::pair<std::string, std::string>> &defaults,
                            const Fields &overrides)
{
    std::string out;
    for (const auto &[name, value] : defaults) {
        auto it = overrides.find(name);
        const std::string &v = it != overrides.end() ? it->second : value;
        if (v == kOmit)
            continue;
        out += "<" + name + ">" + v + "</" + name + ">\n";
    }
    return out;
}

inline std::string file_xml(const FileEntry &f)
{
    static const std::vector<std::pair<std::string, std::string>> defaults = {
        {"groupCode", "10"},         {"groupName", "lobby"},
        {"contentCode", "1"},        {"contentName", "clip"},
        {"contentSortCode", "1"},    {"realFileName", "clip.mp4"},
        {"saveFileName", "/contents/clip.mp4"},
        {"fileSize", "4"},           {"url", ""},
        {"textFont", ""},            {"textContent", ""},
        {"textSize", "0"},           {"textOption", "0"},
        {"textColor", ""},           {"textBGColor", ""},
        {"textDirection", "0"},      {"textSpeed", "0"},
        {"mediaMode", "1"},          {"resolution", "1280x720"},
        {"duration", "10"},          {"playCount", "0"},
        {"relatedFileName", "/contents/"},
        {"advertiser", "ad"},        {"registrant", "reg"},
        {"use", "true"},             {"endDate", "2037-12-31"},
        {"registeredDate", "2020-01-01 00:00:00"},
    };
    return "<fileList>\n" + elements(defaults, f.fields) + f.extra + "</fileList>\n";
}

// Works on a copy of the fields so that the count can be filled in without changing the caller's
// object. A fileCnt set by the test is kept, even when it is kOmit or disagrees with the files
// that follow.
inline std::string object_xml(const Object &o)
{
    Fields fields = o.fields;
    if (!fields.count("fileCnt"))
        fields["fileCnt"] = std::to_string(o.files.size());
    // The fileCnt row must stay although its 0 is always overridden above: elements() writes only
    // names found in this table.
    static const std::vector<std::pair<std::string, std::string>> defaults = {
        {"objectLevel", "1"}, {"objectGubunCode", "2"}, {"objectWidth", "1280"},
        {"objectHeight", "720"}, {"objectTop", "0"},    {"objectLeft", "0"},
        {"fileCnt", "0"},
    };
    std::string out = "<objectAttr>\n" + elements(defaults, fields);
    for (const auto &f : o.files)
        out += file_xml(f);
    return out + "</objectAttr>\n";
}

// The root's own elements stand before the schedule part, and the objects follow the schedule's
// elements inside it. Tests lean on this order, since a name such as groupCode occurs at several
// levels.
inline std::string document_xml(const Document &d)
{
    static const std::vector<std::pair<std::string, std::string>> root_defaults = {
        {"groupCode", "10"},          {"groupName", "lobby"},
        {"distributeCode", "501"},    {"distributeName", "loop"},
        {"distributeComment", "all day"},
        {"startDate", "2020-01-01"},  {"endDate", "2037-12-31"},
        {"startTime", "00:00"},       {"endTime", "23:59"},
        {"durationDate", "2020-01-01~2037-12-31"},
        {"registrant", "demo"},       {"registeredDate", "2026-01-15 09:30:00"},
        {"saveDistriubteFileName", "/distribute/d.xml"},
        {"clientListUrl", "/Transfer/client_list"},
    };
    static const std::vector<std::pair<std::string, std::string>> schedule_defaults = {
        {"groupCode", "11"},          {"groupName", "schedule group"},
        {"scheduleCode", "7001"},     {"scheduleName", "whole day"},
        {"scheduleComment", "open"},  {"startTime", "00:00:00"},
        {"endTime", "24:00:00"},      {"duration", "86400"},
        {"saveFileName", "/schedule/s.xml"},
        {"fileCount", "1"},           {"totalFileSize", "4"},
        {"scheduleWidth", "1280"},    {"scheduleHeight", "720"},
        {"resolution", "1280x720"},   {"registrant", "demo"},
        {"registeredDate", "2026-01-15 09:30:00"},
    };
    std::string out = "<?xml version=\"1.0\"?>\n<root>\n" + elements(root_defaults, d.root);
    out += "<schedule>\n" + elements(schedule_defaults, d.schedule);
    for (const auto &o : d.objects)
        out += object_xml(o);
    return out + "</schedule>\n</root>\n";
}

// How often `what` occurs in `text`.
inline size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Steps on by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

} // namespace schedtest

#endif
