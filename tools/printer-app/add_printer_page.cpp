/*
 * Serves an add-printer web page through a PAPPL resource callback. For each request, ServePage
 * checks authorisation and shows the form. On a POST it first reads the fields into a Form, whose
 * destructor frees them, and passes them to AddFromForm. On success the browser is redirected to
 * the new printer's page; otherwise the form is drawn again with the error in a banner and the
 * typed values filled back in. A device URI is either built by NetworkDeviceUri from a validated
 * host and port, or taken only from the USB devices listed at that moment.
 */
#include "add_printer_page.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver.h"

namespace printer_app {
namespace {

// The select option's value, compared with the posted device field.
constexpr char kNetworkChoice[] = "network";

// Accepts dot-separated labels of letters, digits and inner hyphens, 1 to 63 characters each and
// 253 in total. "a..b", "host." and "-host" fail, while an IPv4 address passes as all-digit
// labels.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) {
    return false;
  }
  size_t label = 0;
  for (size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '.') {
      // host[i−1] is in range because a nonzero label implies i > 0.
      if (label == 0 || host[i - 1] == '-') {
        return false;
      }
      label = 0;
    } else if (std::isalnum(c) || (c == '-' && label > 0)) {
      if (++label > 63) {
        return false;
      }
    } else {
      return false;
    }
  }
  return label > 0 && host.back() != '-';
}

bool IsBracketedIpv6(const std::string& host) {
  // Checks only the brackets and the character set, not the address's structure; "[::]" is the
  // shortest form accepted.
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') {
    return false;
  }
  return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
}

struct UsbPrinter {
  std::string info;
  std::string uri;
};

std::vector<UsbPrinter> UsbPrinters() {
  std::vector<UsbPrinter> found;
  papplDeviceList(
      PAPPL_DEVTYPE_USB,
      [](const char* info, const char* uri, const char*, void* data) {
        // Returning false makes PAPPL go on to the next device, so every USB device it reports is
        // collected.
        static_cast<std::vector<UsbPrinter>*>(data)->push_back({info, uri});
        return false;  // on to the next
      },
      &found, [](const char*, void*) {}, nullptr);
  return found;
}

struct Form {
  int count = 0;
  cups_option_t* options = nullptr;
  // Owns the array papplClientGetForm allocates. Get returns "" for a missing field, so on a GET,
  // where count is 0, every field reads empty.
  ~Form() { cupsFreeOptions(count, options); }
  std::string Get(const char* name) const {
    const char* v = cupsGetOption(name, count, options);
    return v != nullptr ? v : std::string();
  }
};

// The printer the form asks for, or the reason it cannot be added.
std::string AddFromForm(pappl_client_t* client,
                        pappl_system_t* system,
                        const Form& form,
                        std::string* redirect) {
  // Rejects the form before any field is read if PAPPL's form check refuses it.
  if (!papplClientIsValidForm(client, form.count, form.options)) {
    return "The form has expired; please send it again.";
  }
  const std::string name = form.Get("printer_name");
  if (name.empty()) {
    return "Please enter a printer name.";
  }
  std::string uri;
  const std::string device = form.Get("device");
  if (device == kNetworkChoice) {
    std::string error;
    uri = NetworkDeviceUri(form.Get("hostname"), form.Get("port"), &error);
    if (uri.empty()) {
      return error;
    }
  } else {
    // Only a USB printer found now: the page never takes a device URI as
    // typed.
    for (const UsbPrinter& usb : UsbPrinters()) {
      // Only an exact match with a listed URI is used, so a typed-in URI never reaches
      // papplPrinterCreate.
      if (usb.uri == device) {
        uri = usb.uri;
      }
    }
    if (uri.empty()) {
      return "Please choose a printer.";
    }
  }
  pappl_printer_t* printer =
      papplPrinterCreate(system, 0, name.c_str(), kDriverKey, kDeviceId, uri.c_str());
  if (printer == nullptr) {
    // On failure, the errno value left by papplPrinterCreate chooses the message; unexpected codes
    // are shown through strerror.
    switch (errno) {
      case EEXIST:
        return "A printer with that name already exists.";
      case EINVAL:
        return "Printer names must start with a letter or underscore and cannot contain special "
               "characters.";
      default:
        return std::string("Cannot add the printer: ") + std::strerror(errno);
    }
  }
  char path[256];
  // The new printer's web path becomes the redirect target.
  papplPrinterGetPath(printer, nullptr, path, sizeof path);
  *redirect = path;
  // An empty message signals success to ServePage.
  return {};
}

bool ServePage(pappl_client_t* client, void* data) {
  auto* system = static_cast<pappl_system_t*>(data);
  // An administrator's page: the framework's web password when one is set,
  // and its administrator check (local clients, or remote ones through the
  // authentication service).
  if (!papplClientHTMLAuthorize(client)) {
    // A failed password check ends the request without serving the page.
    return true;
  }
  // Any result other than CONTINUE is sent back as the response status.
  if (http_status_t status = papplClientIsAuthorized(client); status != HTTP_STATUS_CONTINUE) {
    return papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  }
  std::string message;
  Form form;
  // Only a POST tries to add a printer; a GET just shows the empty form.
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    form.count = papplClientGetForm(client, &form.options);
    std::string redirect;
    message = AddFromForm(client, system, form, &redirect);
    if (message.empty()) {
      return papplClientRespondRedirect(client, HTTP_STATUS_FOUND, redirect.c_str());
    }
  }
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) {
    return false;
  }
  papplClientHTMLHeader(client, "Add Printer", 0);
  papplClientHTMLPrintf(client,
                        "    <div class=\"content\">\n"
                        "      <div class=\"row\">\n"
                        "        <div class=\"col-12\">\n"
                        "          <h1 class=\"title\">Add Printer</h1>\n");
  if (!message.empty()) {
    papplClientHTMLPrintf(client, "          <div class=\"banner\">%s</div>\n", message.c_str());
  }
  papplClientHTMLPrintf(
      client,
      "          <p>No DNS-SD daemon (avahi) runs on this computer, so printers on the network "
      "are not discovered. Add a kq5800 by the address of its raw printing port, or one found "
      "on USB.</p>\n");
  papplClientHTMLStartForm(client, kAddPrinterPath, false);
  const std::string hostname = form.Get("hostname");
  // The port box falls back to 9100 when nothing was posted.
  const std::string port = form.Get("port").empty() ? "9100" : form.Get("port");
  papplClientHTMLPrintf(
      client,
      "          <table class=\"form\">\n"
      "            <tbody>\n"
      "              <tr><th><label for=\"printer_name\">Name:</label></th><td><input "
      "type=\"text\" name=\"printer_name\" id=\"printer_name\" value=\"%s\" required></td></tr>\n"
      "              <tr><th><label for=\"device\">Device:</label></th><td><select name=\"device\" "
      "id=\"device\"><option value=\"%s\">Network printer (address below)</option>",
      form.Get("printer_name").c_str(), kNetworkChoice);
  // The USB list is scanned afresh for each page, so the options match what AddFromForm will
  // accept.
  for (const UsbPrinter& usb : UsbPrinters()) {
    papplClientHTMLPrintf(client, "<option value=\"%s\">%s</option>", usb.uri.c_str(),
                          usb.info.c_str());
  }
  papplClientHTMLPrintf(
      client,
      "</select></td></tr>\n"
      "              <tr><th><label for=\"hostname\">Address:</label></th><td><input "
      "type=\"text\" name=\"hostname\" id=\"hostname\" value=\"%s\" placeholder=\"IP address or "
      "host name\"> port <input type=\"number\" name=\"port\" min=\"1\" max=\"65535\" "
      "value=\"%s\"></td></tr>\n"
      "              <tr><th></th><td><input type=\"submit\" value=\"Add Printer\"></td></tr>\n"
      "            </tbody>\n"
      "          </table>\n"
      "        </form>\n"
      "        </div>\n"
      "      </div>\n"
      "    </div>\n",
      hostname.c_str(), port.c_str());
  papplClientHTMLFooter(client);
  return true;
}

}  // namespace

std::string NetworkDeviceUri(const std::string& host, const std::string& port, std::string* error) {
  if (!IsHostName(host) && !IsBracketedIpv6(host)) {
    *error = "Please enter the printer's IP address or host name.";
    return {};
  }
  int number = 9100;
  if (!port.empty()) {
    // At most five digits keeps stoi from overflowing. "65536" gets through this check and is
    // refused by the range test, while "91o0" or "-1" becomes 0 and is refused.
    const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                        });
    number = digits ? std::stoi(port) : 0;
    if (number < 1 || number > 65535) {
      *error = "The port is a number from 1 to 65535.";
      return {};
    }
  }
  return "socket://" + host + ":" + std::to_string(number);
}

void AddPrinterPageWithoutDnsSd(pappl_system_t* system) {
  // The system is passed as callback data and recovered in ServePage.
  papplSystemAddResourceCallback(system, kAddPrinterPath, "text/html", ServePage, system);
}

}  // namespace printer_app
