#include "transport/SOAPHTTPTrans.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HttpTestSupport.h"
#include "RegistryMock.h"
#include "TestSupport.h"
#include "platform/HttpClientTestSeam.h"
#include "rtl/TypInfo.h"
#include "service/RgWsPublic.h"
#include "service/ServiceConstants.h"

namespace delvan::transport {
namespace {

using registrymock::Behaviour;
using registrymock::RegistryMock;
using registrymock::RegistryMockOptions;
using test::ClosedPort;
using test::Envelope;
using test::ScopedEnv;
using test::U;
using test::Utf8;

// Joins texts (appended piecewise: GCC 12 warns falsely on literal + string).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

std::string Action() {
  return Cat({RegistryMock::BuildServiceNamespace(), "/rgWsPublicAfmMethod"});
}
std::string QuotedAction() { return Cat({"\"", Action(), "\""}); }

// A web node under an owner of the test's own, as the remote-interface
// object holds its default one.
struct Node {
  TComponent owner;
  THTTPReqResp* web = new THTTPReqResp(&owner);

  explicit Node(const std::string& url = {}) {
    if (!url.empty()) web->SetURL(U(url));
  }
  // Fixes the action of rgWsPublicAfmMethod, as the driver does before a call.
  void Prepare(IMimeAttachmentHandler* handler = nullptr) {
    const soap::TIntfMetaData md = soap::GetIntfMetaData(&service::TypeInfo_RgWsPublic);
    web->BeforeExecute(md, md.MDA[3], 0, handler);
  }
  std::string Post(const std::string& body) {
    TMemoryStream request(body), response;
    web->Execute(request, response);
    return std::string(response.View());
  }
};

// The exception f raises, or none.
template <class F>
std::optional<ESOAPHTTPException> Raised(F&& f) {
  try {
    f();
  } catch (const ESOAPHTTPException& e) {
    return e;
  }
  return std::nullopt;
}

UnicodeString PlatformText(std::uint32_t code) {
  return platform::FormatMessageW(0x1800, u"wininet.dll", code, 0, 256);
}

// The message RaiseCheck gives for code.
UnicodeString PlatformMessage(std::uint32_t code, const std::string& url, std::string_view action) {
  UnicodeString m = PlatformText(code);
  m += u" - URL:";
  m += U(url);
  m += u" - SOAPAction:";
  m += U(action);
  return m;
}

RegistryMockOptions PlainHttp() {
  RegistryMockOptions options;
  options.tls = false;
  return options;
}

class SOAPHTTPTransTest : public ::testing::Test {
 protected:
  platform::testing::ScopedHttpClientTestSeam FSeam;
};

// ------------------------------------------------------------ the wire

TEST_F(SOAPHTTPTransTest, RequestOnTheWireIsExactAndLargeBodiesGoInChunks) {
  RegistryMock mock;
  platform::testing::TrustAuthorityFile(mock.AuthorityFile());
  platform::testing::RouteToLoopback(RegistryMock::ServiceHost(), 443, mock.Port());
  using Events = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const struct {
    std::size_t size;
    Events posted;
  } cases[] = {
      {0, {}},
      {32768, {{32768, 32768}}},
      {32769, {{32768, 32769}, {32769, 32769}}},
      {70000, {{32768, 70000}, {65536, 70000}, {70000, 70000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    mock.ClearRecords();
    Node node;
    node.web->SetURL(UnicodeString(service::defURL));
    node.Prepare();
    Events posted, received;
    node.web->OnPostingData = [&](std::int64_t n, std::int64_t total) {
      posted.emplace_back(n, total);
    };
    node.web->OnReceivingData = [&](std::int64_t n, std::int64_t got) {
      received.emplace_back(n, got);
    };
    const std::string body = Envelope("094019245", c.size);
    std::string response;
    if (c.size == 0) {
      // The text form sends the text as UTF-8.
      TMemoryStream stream;
      node.web->Execute(U(body), stream);
      response = stream.View();
      EXPECT_EQ(posted, (Events{{static_cast<std::int64_t>(body.size()),
                                 static_cast<std::int64_t>(body.size())}}));
    } else {
      response = node.Post(body);
      EXPECT_EQ(posted, c.posted);
    }
    EXPECT_NE(response.find("<srvc:afm>094019245</srvc:afm>"), std::string::npos);
    EXPECT_EQ(node.web->ContentType(), u"text/xml; charset=utf-8");
    EXPECT_TRUE(node.web->GetMimeBoundary().IsEmpty());
    std::size_t total = 0;
    for (const auto& [announced, got] : received) total += static_cast<std::size_t>(got);
    EXPECT_EQ(total, response.size());

    const auto requests = mock.Requests();
    ASSERT_EQ(requests.size(), 1u);
    std::string expected = "POST /webtax2/wsgsis/RgWsPublic/RgWsPublicPort HTTP/1.1\r\nHost: ";
    expected += RegistryMock::ServiceHost();
    expected += "\r\nUser-Agent: Corvane SOAP 1.3\r\nSOAPAction: \"";
    expected += Action();
    expected += "\"\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: ";
    expected += std::to_string(body.size());
    expected += "\r\n\r\n";
    expected += body;
    EXPECT_EQ(requests[0].raw, expected);
  }
}

TEST_F(SOAPHTTPTransTest, ActionAndContentTypeLinesFollowTheOptions) {
  RegistryMock mock(PlainHttp());
  struct Handler : IMimeAttachmentHandler {
    std::vector<UnicodeString> lines;
    HRESULT QueryInterface(const TGUID&, void**) override { return E_NOINTERFACE; }
    std::int32_t _AddRef() override { return 1; }
    std::int32_t _Release() override { return 1; }
    AnsiString GetMIMEBoundary() override { return AnsiString("MIMEb0und", platform::CP_ACP); }
    void AddSoapHeader(const UnicodeString& line) override { lines.push_back(line); }
  };
  const auto all = TSOAPInvokeOptions{soAutoCheckAccessPointViaUDDI};
  const struct {
    const char* name;
    const char16_t* action;  // null: the action BeforeExecute fixes
    TSOAPInvokeOptions options;
    TWebNodeOptions webNode;
    bool utf8;
    bool mime;
    std::string lines;  // between User-Agent and Content-Length
  } cases[] = {
      {"empty action",
       u"",
       all,
       {},
       true,
       false,
       "SOAPAction: \"\"\r\nContent-Type: text/xml; charset=utf-8\r\n"},
      {"empty action, no value",
       u"",
       all | TSOAPInvokeOptions{soNoValueForEmptySOAPAction},
       {},
       true,
       false,
       "SOAPAction:\r\nContent-Type: text/xml; charset=utf-8\r\n"},
      {"no action header",
       u"urn:a",
       all | TSOAPInvokeOptions{soNoSOAPActionHeader},
       {},
       true,
       false,
       "Content-Type: text/xml; charset=utf-8\r\n"},
      {"quoted action",
       u"\"urn:a\"",
       all,
       {},
       false,
       false,
       "SOAPAction: \"\"urn:a\"\"\r\nContent-Type: text/xml\r\n"},
      {"SOAP 1.2",
       u"urn:a",
       all,
       {wnoSOAP12},
       true,
       false,
       "Content-Type: application/soap+xml; charset=utf-8;action=\"urn:a\"\r\n"},
      {"certificates ignored over HTTP",
       nullptr,
       all | TSOAPInvokeOptions{soIgnoreInvalidCerts},
       {},
       true,
       false,
       Cat({"SOAPAction: ", QuotedAction(), "\r\nContent-Type: text/xml; charset=utf-8\r\n"})},
      {"multipart",
       nullptr,
       all | TSOAPInvokeOptions{soNoSOAPActionHeader},
       {wnoSOAP12},
       true,
       true,
       Cat({"MIME-Version: 1.0\r\nSOAPAction: ", QuotedAction(),
            "\r\nContent-Type: multipart/related; boundary=MIMEb0und\r\n"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.ClearRecords();
    Node node(mock.Url());
    Handler handler;
    node.Prepare(c.mime ? &handler : nullptr);
    if (c.action) node.web->SetSoapAction(c.action);
    node.web->SetInvokeOptions(c.options);
    node.web->SetWebNodeOptions(c.webNode);
    node.web->SetUseUTF8InHeader(c.utf8);
    const std::string response = node.Post(Envelope("094019245"));
    EXPECT_FALSE(response.empty());
    const auto requests = mock.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& raw = requests[0].raw;
    const std::string from = "User-Agent: Corvane SOAP 1.3\r\n";
    const std::size_t at = raw.find(from), end = raw.find("Content-Length:");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos) << raw;
    EXPECT_EQ(raw.substr(at + from.size(), end - at - from.size()), c.lines);
    if (c.mime) {
      EXPECT_EQ(node.web->BindingType(), btMime);
      EXPECT_EQ(handler.lines,
                (std::vector<UnicodeString>{u"Content-Type: text/xml; charset=utf-8",
                                            U(Cat({"SOAPAction: ", QuotedAction()}))}));
    }
  }
}

// ------------------------------------------------------------ responses

TEST_F(SOAPHTTPTransTest, StatusAndContentTypeDecideWhatReachesTheReader) {
  RegistryMock mock(PlainHttp());
  mock.SetDelay(std::chrono::seconds(5));
  mock.SetHugeSize(platform::kMaxResponseBodySize + 65536);
  const std::string url = mock.Url();
  const std::string invalid = "Received content of invalid Content-Type setting: ";
  const struct {
    const char* name;
    Behaviour behaviour;
    const char* contentType;
    const char* afm;
    int status;           // StatusCode of the exception; -1: none raised
    std::string message;  // empty: not compared
    const char* body;     // what the response must hold, when no exception
    const char* boundary = "";
  } cases[] = {
      {"fault passes", Behaviour::Normal, "", "000000000", -1, "", "<faultstring>"},
      {"not found", Behaviour::NotFound, "", "094019245", 404,
       Cat({"Not Found (404) - '", url, "'"}), nullptr},
      {"redirect not followed", Behaviour::Redirect, "", "094019245", 302,
       Cat({"Found (302) - '", url, "'"}), nullptr},
      {"html", Behaviour::ContentType, "text/html", "094019245", 0,
       invalid + "text/html - SOAP expects \"text/xml\"", nullptr},
      {"html in capitals", Behaviour::ContentType, "TEXT/HTML", "094019245", 0,
       invalid + "TEXT/HTML - SOAP expects \"text/xml\"", nullptr},
      {"plain text", Behaviour::ContentType, "Text/Plain", "094019245", 0,
       invalid + "Text/Plain - SOAP expects \"text/xml\"", nullptr},
      {"html with charset", Behaviour::ContentType, "text/html; charset=utf-8", "094019245", -1, "",
       "<srvc:afm>094019245</srvc:afm>"},
      {"multipart", Behaviour::ContentType,
       "Multipart/Related; type=\"text/xml\"; boundary=\"MIME_b0und\"; start=\"<soap>\"",
       "094019245", -1, "", "<srvc:afm>094019245</srvc:afm>", "MIME_b0und"},
      {"no content type", Behaviour::NoContentType, "", "094019245",
       static_cast<int>(platform::ERROR_HTTP_HEADER_NOT_FOUND),
       Utf8(PlatformMessage(platform::ERROR_HTTP_HEADER_NOT_FOUND, url, Action())), nullptr},
      {"reset", Behaviour::ConnectionReset, "", "094019245",
       static_cast<int>(platform::ERROR_INTERNET_CONNECTION_RESET), "", nullptr},
      {"time-out", Behaviour::Slow, "", "094019245",
       static_cast<int>(platform::ERROR_INTERNET_TIMEOUT), "", nullptr},
      {"huge body", Behaviour::Huge, "", "094019245",
       static_cast<int>(platform::ERROR_HTTP_RESPONSE_TOO_LARGE), "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mock.ClearRecords();
    mock.SetBehaviour(c.behaviour);
    mock.SetContentType(c.contentType);
    Node node(url);
    node.Prepare();
    node.web->SetReceiveTimeout(c.behaviour == Behaviour::Slow ? 300 : 0);
    TMemoryStream request(Envelope(c.afm)), response;
    const auto start = std::chrono::steady_clock::now();
    const auto e = Raised([&] { node.web->Execute(request, response); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    if (c.status < 0) {
      EXPECT_FALSE(e) << e->what();
      EXPECT_NE(response.View().find(c.body), std::string::npos);
      EXPECT_TRUE(node.web->Connected());
      EXPECT_EQ(node.web->GetMimeBoundary().Bytes(), c.boundary);
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->StatusCode(), c.status);
    if (!c.message.empty()) {
      EXPECT_EQ(e->Message(), U(c.message));
    } else {
      EXPECT_EQ(e->Message().substr(0, PlatformText(c.status).size()), PlatformText(c.status));
    }
    EXPECT_FALSE(node.web->Connected());
    EXPECT_LE(response.Size(), static_cast<std::int64_t>(platform::kMaxResponseBodySize));
    EXPECT_EQ(mock.Requests().size(), 1u);
  }
}

TEST_F(SOAPHTTPTransTest, CallsShareOneConnectionAndAFailureReconnects) {
  RegistryMock mock;
  platform::testing::TrustAuthorityFile(mock.AuthorityFile());
  Node node(mock.Url());
  node.Prepare();
  EXPECT_FALSE(node.Post(Envelope("094019245")).empty());
  EXPECT_FALSE(node.Post(Envelope("998877665")).empty());
  EXPECT_EQ(mock.ConnectionCount(), 1);
  mock.SetBehaviour(Behaviour::NotFound);
  EXPECT_EQ(Raised([&] { node.Post(Envelope("094019245")); })->StatusCode(), 404);
  EXPECT_FALSE(node.web->Connected());
  mock.SetBehaviour(Behaviour::Normal);
  EXPECT_NE(node.Post(Envelope("094019245")).find("094019245"), std::string::npos);
  EXPECT_EQ(mock.ConnectionCount(), 2);
  const auto requests = mock.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].connection, 1);
  EXPECT_EQ(requests[3].connection, 2);

  // A new URL closes the connection at once.
  node.web->SetURL(U(mock.Url("localhost")));
  EXPECT_FALSE(node.web->Connected());
  EXPECT_FALSE(node.Post(Envelope("094019245")).empty());
  EXPECT_EQ(mock.ConnectionCount(), 3);
}

// ------------------------------------------------------------ certificates

TEST_F(SOAPHTTPTransTest, CertificateFailuresAreRefusedUnlessIgnored) {
  const struct {
    const char* name;
    bool trust;
    bool expired;
    const char* host;
    std::uint32_t error;
  } cases[] = {
      {"unknown authority", false, false, "127.0.0.1", platform::ERROR_INTERNET_INVALID_CA},
      {"wrong name", true, false, "wrong-name.example",
       platform::ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {"expired", true, true, "127.0.0.1", platform::ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {"everything", false, true, "wrong-name.example", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::ResetHttpClientTestSeam();
    RegistryMockOptions options;
    options.expiredCertificate = c.expired;
    RegistryMock mock(options);
    if (c.trust) platform::testing::TrustAuthorityFile(mock.AuthorityFile());
    platform::testing::RouteToLoopback(c.host, mock.Port(), mock.Port());
    const std::string url = mock.Url(c.host);
    Node node(url);
    node.Prepare();
    const auto refused = Raised([&] { node.Post(Envelope("094019245")); });
    ASSERT_TRUE(refused);
    if (c.error) {
      EXPECT_EQ(refused->StatusCode(), static_cast<int>(c.error));
      EXPECT_EQ(refused->Message(), PlatformMessage(c.error, url, Action()));
    }
    node.web->SetInvokeOptions(node.web->InvokeOptions().Include(soIgnoreInvalidCerts));
    EXPECT_NE(node.Post(Envelope("094019245")).find("094019245"), std::string::npos);

    // A fetch sets no security flags beforehand: an unknown authority is
    // accepted by a second attempt, and the mock answers GET with 404.
    TMemoryStream fetched;
    const auto got = Raised([&] { node.web->Get(fetched); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->StatusCode(), 404);
    node.web->SetInvokeOptions(DefaultInvokeOptions);
    const auto refusedGet = Raised([&] { node.web->Get(fetched); });
    ASSERT_TRUE(refusedGet);
    if (c.error) {
      EXPECT_EQ(refusedGet->StatusCode(), static_cast<int>(c.error));
    }
  }
}

TEST_F(SOAPHTTPTransTest, ClientCertificateBySerialNumberOrPickedByThePlatform) {
  RegistryMockOptions options;
  options.requireClientCertificate = true;
  RegistryMock mock(options);
  platform::testing::TrustAuthorityFile(mock.AuthorityFile());
  const std::filesystem::path config =
      std::filesystem::path(mock.AuthorityFile()).parent_path() / "config";
  const std::filesystem::path certs = config / "delvan" / "certs";
  std::filesystem::create_directories(certs);
  using File = RegistryMock::ClientFileFormat;
  mock.WriteClientCertificate((certs / "a-other.pem").string(), 0x77);
  mock.WriteClientCertificate((certs / "b-mine.pem").string(), 0x1A2B3C4D5E);
  mock.WriteClientCertificate((certs / "c-nokey.pem").string(), 0xDEAD, File::PemWithoutKey);
  ScopedEnv xdg("XDG_CONFIG_HOME", config.string());

  const std::uint32_t needed = platform::ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
  const struct {
    const char* name;
    const char16_t* serial;
    bool pickFirst;
    std::uint32_t error;
  } cases[] = {
      {"none chosen", u"", false, needed},
      {"by serial, any case", u"1a2b3c4D5E", false, 0},
      {"picked by the platform", u"", true, 0},
      {"serial wins over picking", u"1A2B3C4D5E", true, 0},
      {"serial not in the store", u"ABCDEF", true, needed},
      {"certificate without key: bounded retries", u"DEAD", false, needed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(mock.Url());
    node.Prepare();
    IntfPtr<IClientCertInfo> info = QueryIntf<IClientCertInfo>(node.web);
    info->SetCertSerialNumber(c.serial);
    if (c.pickFirst)
      node.web->SetInvokeOptions(node.web->InvokeOptions().Include(soPickFirstClientCertificate));
    TMemoryStream request(Envelope("094019245"));
    const auto e = Raised([&] {
      auto response = node.web->Execute(request);  // the stream form frees the certificate
      response->SetPosition(0);
      EXPECT_NE(response->ReadRest().find("094019245"), std::string::npos);
    });
    EXPECT_EQ(e ? e->StatusCode() : 0, static_cast<int>(c.error));
    EXPECT_EQ(info->GetCertContext(), nullptr);
    EXPECT_EQ(info->GetCertStore(), nullptr);
  }
}

// ------------------------------------------------------------ repetition

TEST_F(SOAPHTTPTransTest, RepeatedSendsAreBoundedAndCancelAborts) {
  const std::string url = Cat({"http://127.0.0.1:", std::to_string(ClosedPort()), "/p"});
  for (const std::size_t size : {std::size_t{10}, std::size_t{40000}}) {
    SCOPED_TRACE(size);
    Node node(url);
    int calls = 0;
    std::uint32_t seen = 0;
    node.web->OnWinInetError = [&](std::uint32_t error, HINTERNET) {
      ++calls;
      seen = error;
      return platform::ERROR_INTERNET_FORCE_RETRY;
    };
    const auto e = Raised([&] { node.Post(std::string(size, 'x')); });
    ASSERT_TRUE(e);
    if (size < 32768) {
      EXPECT_EQ(calls, MaxSendPasses);
      EXPECT_EQ(seen, platform::ERROR_INTERNET_CANNOT_CONNECT);
      EXPECT_EQ(e->StatusCode(), static_cast<int>(platform::ERROR_INTERNET_CANNOT_CONNECT));
    } else {
      // Starting a request of known length raises at once.
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(e->StatusCode(), static_cast<int>(platform::ERROR_INTERNET_CANNOT_CONNECT));
    }
    EXPECT_FALSE(node.web->Connected());
  }
  Node node(url);
  node.web->OnWinInetError = [](std::uint32_t, HINTERNET) { return platform::ERROR_CANCELLED; };
  try {
    node.Post("x");
    ADD_FAILURE() << "no exception";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), u"Operation aborted");
  }
}

TEST_F(SOAPHTTPTransTest, ChunkedSendOfAShortStreamFails) {
  RegistryMock mock(PlainHttp());
  // A stream that announces more bytes than it gives.
  struct Short : TMemoryStream {
    using TMemoryStream::TMemoryStream;
    std::int64_t Size() override { return TMemoryStream::Size() + 10; }
  };
  Node node(mock.Url());
  node.Prepare();
  node.web->SetMaxSinglePostSize(16);
  Short request(Envelope("094019245"));
  TMemoryStream response;
  const auto e = Raised([&] { node.web->Execute(request, response); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(), u"Invalid HTTP Request: Length is 0");
  EXPECT_EQ(e->StatusCode(), 0);
  EXPECT_FALSE(node.web->Connected());
}

// ------------------------------------------------------------ URL and settings

TEST_F(SOAPHTTPTransTest, UrlAssignmentTakesTheUrlApart) {
  const struct {
    const char16_t* url;
    platform::INTERNET_SCHEME scheme;  // 0: refused
    const char16_t* host;
    platform::INTERNET_PORT port;
    const char16_t* path;
  } cases[] = {
      {u"https://rgws.example/a/b", 4, u"rgws.example", 443, u"/a/b"},
      {u"http://rgws.example/a", 3, u"rgws.example", 80, u"/a"},
      {u"https://rgws.example:8443/a", 4, u"rgws.example", 8443, u"/a"},
      {u"HTTP://user:pass@host.example:81/p?q=1", 3, u"host.example", 81, u"/p?q=1"},
      {u"ftp://files.example/pub", 0, nullptr, 0, nullptr},
      {u"file:///etc/hosts", 0, nullptr, 0, nullptr},
      {u"rgws.example/path", 0, nullptr, 0, nullptr},
      {u"not a url", 0, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.url));
    Node node("https://before.example:444/before");
    const auto e = Raised([&] { node.web->SetURL(c.url); });
    EXPECT_TRUE(node.web->UserSetURL());
    if (c.scheme == 0) {
      ASSERT_TRUE(e);
      UnicodeString message = u"Invalid url '";
      message += c.url;
      message += u"' - only supports 'http' and 'https' schemes";
      EXPECT_EQ(e->Message(), message);
      EXPECT_EQ(e->StatusCode(), 0);
      EXPECT_EQ(node.web->URL(), u"https://before.example:444/before");
      EXPECT_EQ(node.web->URLHost(), u"before.example");
      EXPECT_EQ(node.web->URLPort(), 444);
      EXPECT_EQ(node.web->URLSite(), u"/before");
      continue;
    }
    ASSERT_FALSE(e) << e->what();
    EXPECT_EQ(node.web->URL(), c.url);
    EXPECT_EQ(node.web->URLScheme(), c.scheme);
    EXPECT_EQ(node.web->URLHost(), c.host);
    EXPECT_EQ(node.web->URLPort(), c.port);
    EXPECT_EQ(node.web->URLSite(), c.path);
  }
  Node node(Utf8(service::defURL));
  EXPECT_EQ(node.web->URLScheme(), 4);
  EXPECT_EQ(node.web->URLPort(), 443);
  EXPECT_EQ(node.web->URLHost(), service::ServiceHost);
  node.web->SetURL(u"");
  EXPECT_FALSE(node.web->UserSetURL());
  EXPECT_TRUE(node.web->URLHost().empty() && node.web->URLSite().empty());
  EXPECT_EQ(node.web->URLPort(), 0);
  EXPECT_EQ(node.web->URLScheme(), 0);
  const auto e = Raised([&] { node.Prepare(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(),
            u"No WSDL or URL property was set in the THTTPRIO component. You must set the WSDL or "
            u"URL property before invoking the Web Service");
}

TEST_F(SOAPHTTPTransTest, DefaultsAndTheEmptySoapAction) {
  Node node;
  THTTPReqResp& web = *node.web;
  EXPECT_EQ(web.InvokeOptions(), TSOAPInvokeOptions{soAutoCheckAccessPointViaUDDI});
  EXPECT_EQ(web.Agent(), u"Corvane SOAP 1.3");
  EXPECT_EQ(web.MaxSinglePostSize(), 32768);
  EXPECT_TRUE(web.UseUTF8InHeader());
  EXPECT_EQ(web.ClientCertificate()->Name(), u"ClientCert1");
  EXPECT_TRUE(web.ClientCertificate()->IsSubComponent());
  EXPECT_EQ(web.SoapAction(), u"\"\"");
  EXPECT_EQ(web.GetSOAPActionHeader(), u"SOAPAction: \"\"");
  web.SetInvokeOptions(web.InvokeOptions().Include(soNoValueForEmptySOAPAction));
  EXPECT_EQ(web.SoapAction(), u"");
  EXPECT_EQ(web.GetSOAPActionHeader(), u"SOAPAction:");

  const rtl::TPropInfo* agent = rtl::GetPropInfo(&THTTPReqResp::StaticClass, u"Agent");
  ASSERT_NE(agent, nullptr);
  EXPECT_FALSE(agent->Stored(&web));
  web.SetAgent(u"Other");
  EXPECT_TRUE(agent->Stored(&web));
  const rtl::TPropInfo* url = rtl::GetPropInfo(&THTTPReqResp::StaticClass, u"URL");
  url->SetStr(&web, u"http://host.example/x");
  EXPECT_EQ(web.URLHost(), u"host.example");
  EXPECT_EQ(rtl::GetPropInfo(&THTTPReqResp::StaticClass, u"ClientCertificate")->SetObj, nullptr);
}

// ------------------------------------------------------------ lifetime and interfaces

TEST_F(SOAPHTTPTransTest, OwnedNodesOutliveTheirReferencesAndFreeOnesDoNot) {
  static int destroyed = 0;
  struct Counted : THTTPReqResp {
    using THTTPReqResp::THTTPReqResp;
    ~Counted() override { ++destroyed; }
  };
  {
    TComponent owner;
    auto* owned = new Counted(&owner);
    IntfPtr<IWebNode> node = QueryIntf<IWebNode>(static_cast<THTTPReqResp*>(owned));
    ASSERT_TRUE(node);
    EXPECT_EQ(QueryIntf<IHTTPReqResp>(node)->GetHTTPReqResp(), owned);
    node.reset();
    EXPECT_EQ(destroyed, 0);
    owned->SetURL(u"http://still.alive.example/");
  }
  EXPECT_EQ(destroyed, 1);
  {
    IntfPtr<IWebNode> free = QueryIntf<IWebNode>(static_cast<THTTPReqResp*>(new Counted()));
    IntfPtr<IClientCertInfo> cert = QueryIntf<IClientCertInfo>(free);
    free.reset();
    EXPECT_EQ(destroyed, 1);
    cert->SetCertName(u"n");
  }
  EXPECT_EQ(destroyed, 2);
}

TEST_F(SOAPHTTPTransTest, ServiceDescriptionViewGivesTheEndpointWhenNoUrlIsSet) {
  RegistryMock mock(PlainHttp());
  struct View : TWSDLView {
    UnicodeString endpoint;
    UnicodeString GetEndpoint() override { return endpoint; }
    UnicodeString GetSoapAction(const UnicodeString& operation) override {
      return U(RegistryMock::BuildServiceNamespace()) + u"/" + operation;
    }
  };
  Node node;
  auto* view = new View;
  view->Service = u"Svc";
  view->Port = u"Prt";
  view->WSDLFileName = u"desc.wsdl";
  node.web->SetWSDLView(view);
  node.web->SetUserName(u"u");
  node.web->SetPassword(u"p");
  node.web->SetProxy(u"");
  EXPECT_EQ(view->UserName, u"u");
  EXPECT_EQ(view->Password, u"p");
  const auto e = Raised([&] { node.Prepare(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Message(),
            u"Unable to retrieve the URL endpoint for Service/Port 'Svc'/'Prt' from WSDL "
            u"'desc.wsdl'");
  view->endpoint = U(mock.Url());
  node.Prepare();
  EXPECT_FALSE(node.web->UserSetURL());
  EXPECT_NE(node.Post(Envelope("094019245")).find("094019245"), std::string::npos);
  delete view;
  EXPECT_EQ(node.web->WSDLView(), nullptr);
}

TEST_F(SOAPHTTPTransTest, UddiRetryRunsOnceForAMissingAccessPoint) {
  RegistryMock gone(PlainHttp()), moved(PlainHttp());
  gone.SetBehaviour(Behaviour::NotFound);
  struct Uddi : THTTPReqResp {
    using THTTPReqResp::THTTPReqResp;
    UnicodeString answer;
    int lookups = 0;
    UnicodeString LookupUDDIAccessPoint() override {
      ++lookups;
      return answer;
    }
  };
  const struct {
    const char* name;
    std::string answer;
    bool withData;
    bool succeeds;
    int lookups;
  } cases[] = {
      {"moved", moved.Url(), true, true, 1},
      {"same address in other case",
       Cat({"HTTP://127.0.0.1:", std::to_string(gone.Port()),
            "/webtax2/wsgsis/RgWsPublic/RgWsPublicPort"}),
       true, false, 1},
      {"nothing found", "", true, false, 1},
      {"no UDDI data", moved.Url(), false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponent owner;
    auto* web = new Uddi(&owner);
    web->answer = U(c.answer);
    web->SetURL(U(gone.Url()));
    if (c.withData) {
      web->SetUDDIBindingKey(u"key");
      web->SetUDDIOperator(u"http://uddi.example/inquire");
    }
    const soap::TIntfMetaData md = soap::GetIntfMetaData(&service::TypeInfo_RgWsPublic);
    web->BeforeExecute(md, md.MDA[3], 0, nullptr);
    TMemoryStream request(Envelope("094019245")), response;
    const auto e = Raised([&] { web->Execute(request, response); });
    EXPECT_EQ(web->lookups, c.lookups);
    if (c.succeeds) {
      EXPECT_FALSE(e);
      EXPECT_EQ(web->URL(), U(moved.Url()));
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Message(), U(Cat({"Not Found (404) - '", gone.Url(), "'"})));
    EXPECT_EQ(e->StatusCode(), 404);
  }
}

// ------------------------------------------------------------ fetching documents

TEST_F(SOAPHTTPTransTest, GetAndTheStreamLoader) {
  RegistryMock mock(PlainHttp());
  Node node;
  TMemoryStream stream;
  const auto noUrl = Raised([&] { node.web->Get(stream); });
  ASSERT_TRUE(noUrl);
  EXPECT_EQ(noUrl->Message(), u"No URL was specified for 'GET'");

  TStreamLoader loader;
  loader.Timeout = 2000;
  const auto fetched = Raised([&] { loader.Load(U(Cat({"  ", mock.Url(), " "})), stream); });
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->StatusCode(), 404);
  const auto requests = mock.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].raw,
            Cat({"GET /webtax2/wsgsis/RgWsPublic/RgWsPublicPort HTTP/1.1\r\nHost: 127.0.0.1:",
                 std::to_string(mock.Port()),
                 "\r\nUser-Agent: Corvane SOAP 1.3\r\nAccept: */*\r\n\r\n"}));

  const std::filesystem::path file =
      std::filesystem::path(mock.AuthorityFile()).parent_path() / "desc.wsdl";
  std::ofstream(file, std::ios::binary) << "<definitions/>\r\n";
  TMemoryStream local;
  loader.Load(U(file.string()), local);
  EXPECT_EQ(local.View(), "<definitions/>\r\n");
  try {
    loader.Load(U((file.parent_path() / "missing.wsdl").string()), local);
    ADD_FAILURE() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_NE(e.Message().find(u"missing.wsdl"), UnicodeString::npos);
  }
}

}  // namespace
}  // namespace delvan::transport
