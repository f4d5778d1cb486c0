// JSON text: the bounded reader, then the node tree built from it and walked.
#include <string>

#include "ESS/Exceptions.h"
#include "FuzzSupport.h"
#include "Utils/JsonNode.h"
#include "Utils/JsonReader.h"
#include "Utils/StringUtils.h"

namespace {

// Small limits keep every run short; the limits themselves are under test too.
Utils::JsonReader::Limits FuzzLimits() {
    Utils::JsonReader::Limits limits;
    limits.maxTextLength = 64 * 1024;
    limits.maxDepth = 32;
    limits.maxValues = 4096;
    limits.maxMemory = 8 * 1024 * 1024;
    return limits;
}

void Walk(const Utils::JsonNode& node, int depth) {
    (void)node.Name();
    try {
        (void)node.ValueToString();
        (void)node.AsInt();
        (void)node.AsUInt();
    } catch (const Utils::JsonNode::Error&) {
    }
    (void)node.IsString();
    if (depth > 40) __builtin_trap();  // deeper than the limit allows
    for (const Utils::JsonNode& child : node.Children()) Walk(child, depth + 1);
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    Fuzz::Input input(data, size);
    const std::uint8_t form = input.Byte();
    const std::string_view bytes = input.Rest();
    const std::wstring text = (form & 1) != 0 ? Fuzz::RawWide(bytes) : Utils::Utf8ToWide(bytes);

    Utils::JsonReader::Failure failure;
    const auto value = Utils::JsonReader::Read(text, &failure, FuzzLimits());
    if (value) (void)Utils::JsonReader::CountValues(*value, 100);

    try {
        const Utils::JsonNode root(text, FuzzLimits());
        (void)root.ToString();
        Walk(root, 0);
        for (const Utils::JsonNode& child : root.Children()) {
            (void)root.FindByPath(child.Name());
        }
    } catch (const Utils::JsonNode::Error&) {
    }
    return 0;
}
