// Resolving relative segment URIs against the URL a window was served from.
#include <gtest/gtest.h>

#include <string>

#include "timeshift/UriReference.h"

namespace {

// Drives the URI helpers through tables of input and expected text: resolving a reference against
// a base, telling whether a string starts with a scheme, and rewriting playlist references into
// the form the proxy serves. The functions are called directly, with no session or network behind
// them. No state passes from one row to the next, so rows can be added or reordered freely.
struct ResolveCase {
  const char* reference;
  const char* expected;
};

// The examples of RFC 3986, section 5.4, against its base URI.
TEST(UriReference, ResolvesTheExamplesOfTheStandard) {
  // For "../../../g" the base path /b/c/d;p loses its last segment, two ".." steps reach the root,
  // and the third finds nothing left to remove, so the result is /g. Dot segments count only in
  // the path: "g?y/../x" keeps its query as written, while "g;x=1/../y" loses the segment "g;x=1".
  const ResolveCase cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(resolveUriReference("http://a/b/c/d;p?q", c.reference), c.expected) << c.reference;
  }
}

// An empty base path needs a slash put in before a relative path, or "g" would run into the host.
// A query alone replaces the base query and leaves the path empty, so no slash appears.
TEST(UriReference, BaseWithAnAuthorityAndNoPath) {
  EXPECT_EQ(resolveUriReference("http://a", "g"), "http://a/g");
  EXPECT_EQ(resolveUriReference("http://a?q", "?y"), "http://a?y");
}

// A colon marks a scheme only when a non-empty name stands before it and no slash or question mark
// comes first. Case does not matter.
TEST(UriReference, TellsAbsoluteUrisFromRelativeReferences) {
  EXPECT_TRUE(hasUriScheme("http://a/b"));
  EXPECT_TRUE(hasUriScheme("HTTPS://a/b"));
  EXPECT_TRUE(hasUriScheme("g:h"));
  EXPECT_FALSE(hasUriScheme("seg1.ts"));
  EXPECT_FALSE(hasUriScheme("/path/seg:1.ts"));
  EXPECT_FALSE(hasUriScheme("./a:b"));
  EXPECT_FALSE(hasUriScheme("?x=a:b"));
  EXPECT_FALSE(hasUriScheme(":x"));
}

TEST(UriReference, ProxyFormOfTheReferencesAPlayerWouldMisplace) {
  struct Case {
    const char* reference;
    const char* asIs;        // the window came from the URL asked for
    const char* redirected;  // the window came through a redirect
  } cases[] = {
      {"seg/1.ts", "seg/1.ts", "/https://h.test/a/seg/1.ts"},
      {"../1.ts?x=1", "../1.ts?x=1", "/https://h.test/1.ts?x=1"},
      {"/root/1.ts", "/https://h.test/root/1.ts", "/https://h.test/root/1.ts"},
      {"//cdn.test/1.ts", "/https://cdn.test/1.ts", "/https://cdn.test/1.ts"},
      {"HTTP://Up.test/A.ts", "/http://Up.test/A.ts", "/http://Up.test/A.ts"},
      {"hTtPs://up.test/a.ts", "/https://up.test/a.ts", "/https://up.test/a.ts"},
      {"/http://up.test/a.ts", "/http://up.test/a.ts", "/http://up.test/a.ts"},
      {"skd://key.test/1", "skd://key.test/1", "skd://key.test/1"},
      {"data:text/plain,x", "data:text/plain,x", "data:text/plain,x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(proxyFormUri("https://h.test/a/w.m3u8", c.reference, false), c.asIs) << c.reference;
    EXPECT_EQ(proxyFormUri("https://h.test/a/w.m3u8", c.reference, true), c.redirected)
        << c.reference;
  }
}

}  // namespace
