/*
 * Checks how connection information is parsed from JSON, turned into an endpoint string and read
 * from disk. The text cases go straight to the parser, and most pin the whole error message, so a
 * change of wording, line or column fails here. The endpoint cases build the structure by hand,
 * which keeps them independent of parsing. The file cases go through the path reader, which puts
 * the path in front of the parser's or the system's message and sets an error kind that callers
 * can tell apart. Those cases create entries in the temporary directory and remove them again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "gantrel/src/connection.hpp"

namespace gantrel {
namespace {

using namespace std::string_literals;

const std::string FULL = R"({
  "shell_port": 5001,
  "iopub_port": 5002,
  "stdin_port": 5003,
  "control_port": 5004,
  "hb_port": 5005,
  "ip": "127.0.0.1",
  "key": "a0b1-c2",
  "transport": "tcp",
  "signature_scheme": "hmac-sha256",
  "kernel_name": "kvr",
  "extra": {"nested": [1, {"deep": null}]},
  "n": 1.5
})";

// Folds both results into one string, so a table can list accepted texts as "ok" beside the exact
// messages of refused ones.
std::string outcome(std::string_view text) {
  auto r = deserialize_connection_info(text);
  return r ? "ok" : r.error().text();
}

TEST(ConnectionFile, FullObjectInAnyOrderWithUnknownKeys) {
  auto info = deserialize_connection_info(FULL);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->transport, "tcp");
  EXPECT_EQ(info->ip, "127.0.0.1");
  EXPECT_EQ(info->shell_port, 5001);
  EXPECT_EQ(info->iopub_port, 5002);
  EXPECT_EQ(info->stdin_port, 5003);
  EXPECT_EQ(info->control_port, 5004);
  EXPECT_EQ(info->hb_port, 5005);
  EXPECT_EQ(info->key, "a0b1-c2") << "the key is its text, not decoded";
  EXPECT_EQ(info->signature_scheme, "hmac-sha256");

  auto array = deserialize_connection_info(R"(["tcp","::1",1,2,3,4,65535,"k\u00e9","hmac-sha256"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->hb_port, 65535);
  EXPECT_EQ(array->key, "k\xc3\xa9");
}

TEST(ConnectionFile, ExactErrorTexts) {
  const std::string ports = R"("shell_port":1,"iopub_port":2,"stdin_port":3,"control_port":4,"hb_port":5)";
  const std::string base = R"("transport":"tcp","ip":"a",)" + ports;
  // Columns count bytes from 1 and mostly name the last byte read: `base` is 100 bytes, so with
  // its braces the missing scheme is reported at column 102. A missing `key` is accepted, which is
  // why arrays of seven and of eight elements both report length 8: the scheme is the first
  // element truly lacking. Errors about `key` leave out the value that other fields quote. A
  // repeated known field is refused, a repeated unknown one is not.
  const std::pair<std::string, std::string> cases[] = {
      {"{" + base + "}", "missing field `signature_scheme` at line 1 column 102"},
      {"{" + base + ",\"signature_scheme\":\"s\"\n}", "ok"},
      {"{" + ports + R"(,"transport":"tcp"})", "missing field `ip` at line 1 column 93"},
      {R"({"transport":"tcp","transport":"tcp"})", "duplicate field `transport` at line 1 column 31"},
      {R"({"x":1,"x":2,)" + base + R"(,"signature_scheme":"s"})", "ok"},
      {R"({"shell_port":"5555"})", "invalid type: string \"5555\", expected u16 at line 1 column 20"},
      {R"({"shell_port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 19"},
      {R"({"shell_port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 16"},
      {R"({"shell_port":80.0})", "invalid type: floating point `80.0`, expected u16 at line 1 column 18"},
      {R"({"shell_port":8e1})", "invalid type: floating point `8e1`, expected u16 at line 1 column 17"},
      {R"({"shell_port":null})", "invalid type: null, expected u16 at line 1 column 18"},
      {R"({"ip":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"ip":true})", "invalid type: boolean `true`, expected a string at line 1 column 10"},
      {R"({"key":true})", "invalid type: boolean, expected a string at line 1 column 11"},
      {R"({"key":123456})", "invalid type: integer, expected a string at line 1 column 13"},
      {R"(["tcp","a",1,2,3,4,5,"k"])", "invalid length 8, expected struct ConnectionInfo with 9 elements at line 1 column 25"},
      {R"(["tcp","a",1,2,3,4,5])", "invalid length 8, expected struct ConnectionInfo with 9 elements at line 1 column 21"},
      {R"(["tcp","a",1])", "invalid length 3, expected struct ConnectionInfo with 9 elements at line 1 column 13"},
      {"[]", "invalid length 0, expected struct ConnectionInfo with 9 elements at line 1 column 2"},
      {R"(["tcp","a",1,2,3,4,5,"k","s",6])", "trailing characters at line 1 column 30"},
      {R"(["tcp","a",1,2,3,4,5,"k","s",])", "trailing comma at line 1 column 30"},
      {R"(["tcp","a",1,2,3,4,5,"k","s")", "EOF while parsing a list at line 1 column 28"},
      {R"("tcp")", "invalid type: string \"tcp\", expected struct ConnectionInfo at line 1 column 5"},
      {"null", "invalid type: null, expected struct ConnectionInfo at line 1 column 4"},
      {"{" + base + ",\"signature_scheme\":\"s\"} x", "trailing characters at line 1 column 127"},
      {"{" + base + ",\"signature_scheme\":\"s\"}\n\t ", "ok"},
      {R"({"ip" "a"})", "expected `:` at line 1 column 7"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {"{\"ip\":\"a", "EOF while parsing a string at line 1 column 8"},
      {"{\"ip\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(text), want) << text;
}

TEST(ConnectionFile, ErrorsCountLinesFromOne) {
  std::string text = FULL;
  text.erase(text.find("  \"signature_scheme\": \"hmac-sha256\",\n"), 37);
  EXPECT_EQ(outcome(text), "missing field `signature_scheme` at line 13 column 1");
}

TEST(ConnectionFile, Endpoints) {
  ConnectionInfo info;
  info.transport = "tcp";
  info.ip = "127.0.0.1";
  info.signature_scheme = "hmac-sha256";
  EXPECT_EQ(*connection_endpoint(info, 80), "127.0.0.1:80");
  info.ip = "::1";
  // The address is joined to the port as it stands, so an IPv6 address gets no brackets.
  EXPECT_EQ(*connection_endpoint(info, 900), "::1:900");
  info.ip = "0.0.0.0";
  EXPECT_EQ(*connection_endpoint(info, 0), "0.0.0.0:0");

  // The initializers follow the structure's field order, the same as the array form's. The
  // transport is compared with case and is looked at first: the second row has a wrong transport
  // and a wrong scheme, yet only the transport is reported.
  const std::pair<ConnectionInfo, std::string> refused[] = {
      {{"TCP", "a", 0, 0, 0, 0, 0, "", "hmac-sha256"}, "only TCP connection files are supported"},
      {{"ipc", "a", 0, 0, 0, 0, 0, "", "hmac-sha512"}, "only TCP connection files are supported"},
      {{"tcp", "a", 0, 0, 0, 0, 0, "", "hmac-sha512"}, "unsupported signature scheme hmac-sha512"},
      {{"tcp", "a", 0, 0, 0, 0, 0, "", ""}, "unsupported signature scheme "},
  };
  for (const auto& [i, text] : refused) {
    auto e = connection_endpoint(i, 1);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, EngineErrorKind::Unavailable);
    EXPECT_EQ(engine_error_fmt(e.error()), text);
  }
}

TEST(ConnectionFile, ReadingNamesThePath) {
  // Named for this process: the temporary directory is shared with every other run of the suite.
  std::string path = ::testing::TempDir() + "/kernel-conn-test-" + std::to_string(::getpid()) + ".json";
  {
    // The inner scope closes the stream, and so flushes it, before the file is read back.
    std::ofstream f(path, std::ios::binary);
    f << "{\n\"transport\": \"tcp\"\n}";
  }
  auto bad = read_connection_file(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EngineErrorKind::InvalidInput);
  EXPECT_EQ(engine_error_fmt(bad.error()), "parsing " + path + ": invalid JSON: missing field `ip` at line 3 column 1");
  std::remove(path.c_str());
  // The same path, now removed, must give an I/O error and not a parse error, with the system's
  // own text at the end.
  auto missing = read_connection_file(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(engine_error_fmt(missing.error()), "reading " + path + ": I/O failed: No such file or directory");
}

TEST(ConnectionFile, AReadWithoutAnEndIsBoundedAndCanBeStopped) {
  // A device without an end is refused at the bound, long before memory runs out.
  auto endless = read_connection_file("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(engine_error_fmt(endless.error()), "reading /dev/zero: I/O failed: File too large");
  // A FIFO without a writer waits until it is told to stop.
  const std::string fifo = ::testing::TempDir() + "/kernel-conn-fifo-" + std::to_string(::getpid());
  // `mkfifo` fails if the name exists, so a leftover from an earlier process with the same id has
  // to go first.
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int asked = 0;
  // The callback answers no twice and yes the third time. Ending with exactly 3 shows that the
  // reader keeps asking while no data comes, and does not ask again once told to stop. A reader
  // that blocked in the open or the read would hang this test.
  auto stopped = read_connection_file(fifo, [&] { return ++asked == 3; });
  std::remove(fifo.c_str());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(engine_error_fmt(stopped.error()), "reading " + fifo + ": I/O failed: Operation canceled");
}

}  // namespace
}  // namespace gantrel
