// A web page in headless Chromium for tests (open.js): what the page reports
// back while it is open. "{report}" in the URL becomes the URL the page
// posts its reports to.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// Opens url for duration and returns the page's reports in arrival order.
// resolverRules map further names for Chromium ("MAP rebind.test
// 127.0.0.1"). Throws std::runtime_error when Chromium did not run.
std::vector<std::string> openInBrowser(const std::string& url, std::chrono::seconds duration,
                                       const std::string& resolverRules = "");
