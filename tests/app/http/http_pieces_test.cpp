// A body sent in pieces: it arrives chunked and whole; a source that fails part way leaves the
// body visibly incomplete (no closing chunk) instead of passing for a short file.
#include <gtest/gtest.h>

#include "http/http_server.h"
#include "raw_connection.h"

namespace zunta::app {
namespace {

// Each request gets a handler-made counter, so every fetch starts again from piece one. The pieces
// callback writes "line N\r\n" and returns whether more follow: after the third piece, 3 < 3 is
// false, so three pieces make the whole body. With failAfter -1 the counter never matches and
// nothing throws; with 2 the third call throws after two pieces went out.
HttpServer piecesServer(int failAfter) {
  return HttpServer([failAfter](const HttpRequest&) {
    auto given = std::make_shared<int>(0);
    HttpResponse response{200, "text/csv; charset=utf-8", {}, {}, {}};
    response.pieces = [given, failAfter](std::string& piece) {
      if (*given == failAfter) throw std::runtime_error("database gone");
      piece = "line " + std::to_string(++*given) + "\r\n";
      return *given < 3;
    };
    return response;
  });
}

// The request does not ask to close, so a true `closed` shows the server ending the connection
// itself.
std::string fetchRaw(unsigned short port, bool* closed) {
  RawConnection connection(port);
  connection.send("GET /export HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return connection.receiveUntilClosed(std::chrono::seconds(10), closed);
}

TEST(HttpPieces, ABodyInPiecesArrivesChunkedAndWhole) {
  HttpServer pieces = piecesServer(-1);
  pieces.start(0);
  bool closed = false;
  std::string answer = fetchRaw(pieces.port(), &closed);
  EXPECT_TRUE(closed) << "the connection ends after the body";
  EXPECT_NE(answer.find("Transfer-Encoding: chunked"), std::string::npos) << answer;
  // Each piece "line N\r\n" is 8 bytes, so each chunk size line reads 8. The zero-size chunk and
  // empty line end a complete body.
  EXPECT_NE(answer.find("\r\n\r\n8\r\nline 1\r\n\r\n8\r\nline 2\r\n\r\n8\r\nline 3\r\n\r\n0\r\n\r\n"), std::string::npos)
      << answer;
}

TEST(HttpPieces, ASourceThatFailsLeavesTheBodyIncomplete) {
  HttpServer pieces = piecesServer(2);
  pieces.start(0);
  bool closed = false;
  std::string answer = fetchRaw(pieces.port(), &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(answer.find("line 2"), std::string::npos) << answer;
  // Without the closing "0\r\n\r\n", a client can tell the body was cut short.
  EXPECT_EQ(answer.find("0\r\n\r\n"), std::string::npos) << "a failed body must not end like a whole one: " << answer;
}

}  // namespace
}  // namespace zunta::app
