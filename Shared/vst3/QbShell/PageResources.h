// The editor's resource provider: answers the web view's requests for page files from the description's embedded
// table (QbWeb through qb::Config's resource fields). Pure functions over static data; any thread.
#pragma once

#include "QbShell/Config.h"
#include "QbWebView/WebBrowserComponent.h"

#include <optional>

namespace qb
{

// The file a request asks for: the path's last segment, without a query; empty means "index.html".
juce::String requestedFileName(const juce::String& path);

// The MIME type served for a file name, by its extension (case-insensitive).
juce::String mimeTypeFor(const juce::String& fileName);

// The resource for a requested path, or nothing when the page has no such file (names match exactly, with case).
std::optional<WebBrowserComponent::Resource> pageResource(const Config& config, const juce::String& path);

} // namespace qb
