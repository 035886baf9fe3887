/* A transfer library that lacks all but its version call: the client must refuse it. */
const char *curl_version(void);
const char *curl_version(void) { return "fake"; }
