/*
 * Resolves a web view request to a file of the description's embedded table: requestedFileName
 * reduces the path to a bare file name, pageResource scans the table for the entry with exactly
 * that file name and copies its bytes, and mimeTypeFor labels them by extension.
 */
#include "QbShell/PageResources.h"

namespace qb
{

juce::String requestedFileName(const juce::String& path)
{
    auto name = path.fromLastOccurrenceOf("/", false, false);
    name = name.upToFirstOccurrenceOf("?", false, false);
    // A path ending in "/" leaves an empty name, which is served as the page's start file.
    return name.isEmpty() ? juce::String("index.html") : name;
}

juce::String mimeTypeFor(const juce::String& fileName)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"}, {".css", "text/css"},      {".js", "text/javascript"}, {".woff2", "font/woff2"},
        {".png", "image/png"},  {".svg", "image/svg+xml"}, {".jpg", "image/jpeg"},     {".json", "application/json"}};
    // The first matching ending wins; unknown endings fall back to a generic binary type.
    for (const auto& [ending, type] : types)
        if (fileName.endsWithIgnoreCase(ending)) return type;
    return "application/octet-stream";
}

std::optional<WebBrowserComponent::Resource> pageResource(const Config& config, const juce::String& path)
{
    // Without all three table fields there is nothing to look up, so every request misses.
    if (config.resourceNames == nullptr || config.namedResource == nullptr || config.resourceFilename == nullptr)
        return std::nullopt;
    const auto wanted = requestedFileName(path);
    for (int i = 0; i < config.resourceCount; ++i)
    {
        const char* resourceName = config.resourceNames[i];
        const char* fileName = config.resourceFilename(resourceName);
        // Entries without a file name never match.
        if (fileName == nullptr || wanted != juce::String::fromUTF8(fileName)) continue;
        int size = 0;
        const char* bytes = config.namedResource(resourceName, size);
        WebBrowserComponent::Resource resource;
        // A matched entry with no bytes still answers, with empty data, so the page gets an empty
        // file rather than a miss.
        if (bytes != nullptr && size > 0)
        {
            const auto* first = reinterpret_cast<const std::byte*>(bytes);
            resource.data.assign(first, first + size);
        }
        resource.mimeType = mimeTypeFor(wanted);
        return resource;
    }
    return std::nullopt;
}

} // namespace qb
