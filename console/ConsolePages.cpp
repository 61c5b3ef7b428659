#include "ConsolePages.h"

#include "platform/Instant.h"

#include <cstdio>

namespace vantor {
namespace {

// What the console's pages add to the host's look: the bar on top, forms.
const char* const kConsoleStyle =
    "<style>\n"
    "nav{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center;margin:0 0 1rem;"
    "padding:.5rem .75rem;background:#fff;border:1px solid #dde0e4;border-radius:.4rem}\n"
    "nav a{color:#0b57d0}nav .who{margin-left:auto;color:#555}\n"
    "form.filters{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:flex-end;margin:0 0 1rem}"
    "\nform.filters label,form.login label{display:flex;flex-direction:column;font-size:.85rem;"
    "color:#555;gap:.2rem}\n"
    "input,select,button{font:inherit;padding:.3rem .5rem}\n"
    "button{cursor:pointer}a:focus,button:focus,input:focus,select:focus{outline:2px solid "
    "#0b57d0;outline-offset:1px}\n"
    "form.login{display:flex;flex-direction:column;gap:.75rem;max-width:20rem}\n"
    ".message{color:#8a1c1c}\n"
    "iframe.log{width:100%;height:32rem;border:1px solid #dde0e4;background:#fff}\n"
    "</style>\n";

std::string Nav(const TConsoleAccount& account) {
    return std::string(kConsoleStyle) +
           "<nav aria-label=\"Console\"><a href=\"/\">Queue</a><a href=\"/runs\">History</a>" +
           (account.Role == TConsoleRole::Viewer ? "" : "<a href=\"/start\">Start a run</a>") +
           "<span class=\"who\">" + Html(account.Name) + " (" + RoleName(account.Role) +
           ")</span><form method=\"post\" action=\"/logout\"><button type=\"submit\">Log "
           "out</button></form></nav>\n";
}

std::string Options(const std::vector<std::string>& values, const std::string& chosen,
                    const std::string& anyLabel) {
    std::string options;
    if (!anyLabel.empty())
        options += "<option value=\"\">" + Html(anyLabel) + "</option>";
    for (const std::string& value : values)
        options += "<option value=\"" + Html(value) + "\"" + (value == chosen ? " selected" : "") +
                   ">" + Html(value) + "</option>";
    return options;
}

std::string Input(const char* name, const char* label, const std::string& value,
                  const char* type = "text") {
    return std::string("<label>") + label + "<input type=\"" + type + "\" name=\"" + name +
           "\" value=\"" + Html(value) + "\"></label>";
}

// A quantity without the locale: up to six decimals, trailing zeros gone.
std::string Quantity(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string q = text;
    // snprintf follows LC_NUMERIC: the program keeps the C one for numbers.
    for (char& c : q)
        if (c == ',')
            c = '.';
    while (!q.empty() && q.back() == '0')
        q.pop_back();
    if (!q.empty() && q.back() == '.')
        q.pop_back();
    return q;
}

std::string Time(const std::string& stamp, bool utc) {
    return stamp.empty() ? "-" : StampText(stamp, TZoneless::Local, utc);
}

// An operator's action on every entry a filter matches; the next page
// counts them and asks to confirm.
std::string BulkForm(const std::vector<std::string>& companies) {
    return "<details><summary>Act on every run a filter matches</summary>"
           "<form class=\"filters\" method=\"post\" action=\"/bulk\">"
           "<label>Action<select name=\"action\"><option value=\"cancel\">Cancel (queued and "
           "running)</option><option value=\"retry\">Retry (failed, rolled back, refused, "
           "cancelled)</option></select></label><label>Company<select name=\"company\">" +
           Options(companies, "", "") +
           "</select></label><label>State<select name=\"state\"><option value=\"\">Every state "
           "the action takes</option>" +
           Options({queue_state::kQueued, queue_state::kRunning, queue_state::kFailed,
                    queue_state::kRolledBack, queue_state::kRefused, queue_state::kCancelled},
                   "", "") +
           "</select></label>" + Input("batch", "Batch", "") +
           "<button type=\"submit\">Count them</button></form></details>\n";
}

std::string EntryName(const TQueueEntry& e) {
    return e.Ids.BatchID + " " + e.Ids.QueueID + (e.Ids.RunID.empty() ? "" : "/" + e.Ids.RunID);
}

std::string EntryRows(const std::string& company,
                      const std::vector<std::pair<TQueueEntry, std::string>>& rows,
                      const char* last) {
    const char* const labels[] = {"Run", "Entry", "State", "User", last};
    std::string t = "<div class=\"wrap\"><table>\n<thead><tr>";
    for (const char* label : labels)
        t += std::string("<th>") + label + "</th>";
    t += "</tr></thead>\n<tbody>\n";
    for (const auto& [e, note] : rows) {
        const std::string link = "/entries/" + UrlEncoded(company) + "/" + UrlEncoded(e.EntryID);
        const std::string cells[] = {"<a href=\"" + Html(link) + "\">" + Html(EntryName(e)) +
                                         "</a>",
                                     Html(e.EntryID), Html(e.State), Html(e.UserID), Html(note)};
        t += "<tr>";
        for (int i = 0; i < 5; ++i)
            t += std::string("<td data-label=\"") + labels[i] + "\">" + cells[i] + "</td>";
        t += "</tr>\n";
    }
    return t + "</tbody>\n</table></div>\n";
}

} // namespace

std::string UrlEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string LoginPageHtml(const std::string& next, const std::string& message) {
    return PageStart("Log in") + kConsoleStyle + "<h1>Log in to the run console</h1>\n" +
           (message.empty() ? ""
                            : "<p class=\"message\" role=\"alert\">" + Html(message) + "</p>\n") +
           "<form class=\"login\" method=\"post\" action=\"/login\">"
           "<input type=\"hidden\" name=\"next\" value=\"" +
           Html(next) +
           "\"><label>Name<input name=\"name\" autocomplete=\"username\" required "
           "autofocus></label><label>Password<input type=\"password\" name=\"password\" "
           "autocomplete=\"current-password\" required></label><button "
           "type=\"submit\">Log in</button></form>\n</main>\n</body>\n</html>\n";
}

std::string QueuePageHtml(const TConsoleAccount& account, const std::vector<std::string>& companies,
                          const char* const (&states)[7]) {
    std::vector<std::string> stateNames(std::begin(states), std::end(states));
    return PageStart("Run queue") + Nav(account) +
           "<h1>Run queue <span class=\"legend\" id=\"at\"></span></h1>\n"
           "<form class=\"filters\" id=\"queue-filters\" role=\"search\">"
           "<label>Company<select name=\"company\">" +
           Options(companies, "", "Every company") +
           "</select></label><label>State<select name=\"state\">" +
           Options(stateNames, "", "Queued and running") + "</select></label></form>\n" +
           (account.Role == TConsoleRole::Operator ? BulkForm(companies) : std::string()) +
           "<noscript><p>This page keeps itself current with JavaScript; the <a "
           "href=\"/runs\">history</a> reads without it.</p></noscript>\n"
           "<div id=\"queue\" aria-live=\"polite\"></div>\n"
           "<p class=\"legend\" id=\"status\" role=\"status\"></p>\n"
           "<script src=\"/console.js\"></script>\n</main>\n</body>\n</html>\n";
}

std::string HistoryPageHtml(const TConsoleAccount& account, const THistoryView& view) {
    const TRunFilter& f = view.Filter;
    std::string page = PageStart("Run history") + Nav(account) + "<h1>Run history</h1>\n" +
                       "<form class=\"filters\" method=\"get\" action=\"/runs\" role=\"search\">" +
                       "<label>Company<select name=\"company\">" +
                       Options(view.Companies, view.Company, "") +
                       "</select></label><label>State<select name=\"state\">" +
                       Options(view.States, f.State, "Any state") + "</select></label>" +
                       Input("batch", "Batch", f.BatchID) + Input("queue", "Queue", f.QueueID) +
                       Input("user", "User", f.UserID) + Input("supplier", "Supplier", f.Supplier) +
                       Input("receipt", "Receipt number", f.ReceiptNumber) +
                       Input("from", "Started from (UTC day)", f.From, "date") +
                       Input("to", "Started to (UTC day)", f.To, "date") +
                       "<button type=\"submit\">Show</button></form>\n";
    const std::string count =
        view.Count > view.CountCap
            ? "More than " + std::to_string(view.CountCap) + " runs match"
            : std::to_string(view.Count) + (view.Count == 1 ? " run matches" : " runs match");
    page += "<p role=\"status\">" + Html(count) +
            (f.AfterStarted.empty() ? "" : " (a later page)") + ".</p>\n";
    if (view.Runs.empty())
        return page + "<p>No runs.</p>\n</main>\n</body>\n</html>\n";
    const char* const labels[] = {"Started", "Run", "Try", "State", "User", "Receipts", "Ended"};
    page += "<div class=\"wrap\"><table>\n<thead><tr>";
    for (int i = 0; i < 7; ++i)
        page += std::string("<th") + (i == 2 || i == 5 ? " class=\"num\"" : "") + ">" + labels[i] +
                "</th>";
    page += "</tr></thead>\n<tbody>\n";
    for (const TRunRecord& r : view.Runs) {
        const std::string link = "/runs/" + UrlEncoded(view.Company) + "/" + UrlEncoded(r.Key);
        const std::string name = r.Ids.BatchID + " " + r.Ids.QueueID +
                                 (r.Ids.RunID.empty() ? "" : "/" + r.Ids.RunID) +
                                 (r.DryRun ? " (dry run)" : "");
        const std::string cells[] = {Html(Time(r.Started, view.Utc)),
                                     "<a href=\"" + Html(link) + "\">" + Html(name) + "</a>",
                                     std::to_string(r.Attempt),
                                     "<span class=\"state " + Html(StateClass(r.State)) + "\">" +
                                         Html(r.State) + "</span>",
                                     Html(r.UserID),
                                     std::to_string(r.Receipts),
                                     Html(Time(r.Ended, view.Utc))};
        page += "<tr>";
        for (int i = 0; i < 7; ++i)
            page += std::string("<td data-label=\"") + labels[i] + "\"" +
                    (i == 2 || i == 5 ? " class=\"num\"" : "") + ">" + cells[i] + "</td>";
        page += "</tr>\n";
    }
    page += "</tbody>\n</table></div>\n";
    if (!view.NextPage.empty())
        page += "<p><a href=\"" + Html(view.NextPage) + "\" rel=\"next\">Older runs</a></p>\n";
    return page + "</main>\n</body>\n</html>\n";
}

namespace {

// A page of a run that goes on follows it: the script fetches the page
// again every two seconds while the page the console renders still says so.
std::string Follow() {
    return "<p class=\"legend\" id=\"follow\" role=\"status\">This page follows the run while "
           "it goes.</p>\n<script src=\"/console.js\"></script>\n";
}

bool Going(const std::string& entryState) {
    return entryState == queue_state::kQueued || entryState == queue_state::kRunning;
}

} // namespace

std::string RunPageHtml(const TConsoleAccount& account, const std::string& company,
                        const TRunSheet& sheet, const std::string& logLink, bool settle,
                        const std::vector<TRunRecord>& attempts,
                        const std::vector<TQueueEntry>& entries) {
    std::string page = RunSheetHtml(sheet);
    // The report is the host's page: the console's bar goes on top, the log
    // below it.
    const std::string top = "<main>\n";
    if (const std::size_t at = page.find(top); at != std::string::npos)
        page.insert(at + top.size(),
                    Nav(account) + "<p class=\"legend\">Company " + Html(company) + "</p>\n");
    std::string below;
    if (attempts.size() > 1) {
        below += "<h2>Attempts of these ids (" + std::to_string(attempts.size()) + ")</h2>\n<ul>\n";
        for (const TRunRecord& r : attempts)
            below += "<li><a href=\"/runs/" + Html(UrlEncoded(company)) + "/" +
                     Html(UrlEncoded(r.Key)) + "\"" +
                     (r.Key == sheet.Run.Key ? " aria-current=\"page\"" : "") + ">" +
                     Html("attempt " + std::to_string(r.Attempt) + (r.DryRun ? " (dry run)" : "") +
                          ", " + r.State + ", started " + Time(r.Started, sheet.Utc)) +
                     "</a></li>\n";
        below += "</ul>\n";
    }
    if (!entries.empty()) {
        below += "<h2>In the queue</h2>\n<ul>\n";
        for (const TQueueEntry& e : entries)
            below += "<li><a href=\"/entries/" + Html(UrlEncoded(company)) + "/" +
                     Html(UrlEncoded(e.EntryID)) + "\">" +
                     Html("entry " + e.EntryID + ", " + e.State + ", " + std::to_string(e.Tries) +
                          " tr" + (e.Tries == 1 ? "y" : "ies")) +
                     "</a></li>\n";
        below += "</ul>\n";
    }
    if (settle)
        below += "<h2>Resume</h2>\n<p>Hands the receipts it made that are still unapproved to "
                 "approval and records the run as done; it receives nothing again.</p>\n"
                 "<form method=\"post\" action=\"/runs/" +
                 Html(UrlEncoded(company)) + "/" + Html(UrlEncoded(sheet.Run.Key)) +
                 "/resume\"><button type=\"submit\">Resume this run</button></form>\n"
                 "<h2>Abandon</h2>\n<form class=\"filters\" method=\"post\" action=\"/runs/" +
                 Html(UrlEncoded(company)) + "/" + Html(UrlEncoded(sheet.Run.Key)) +
                 "/abandon\"><label>Why<input name=\"reason\" required maxlength=\"500\" "
                 "size=\"40\"></label><button type=\"submit\">Abandon this run</button></form>\n";
    if (!logLink.empty())
        below += "<h2>Run log</h2>\n<iframe class=\"log\" sandbox title=\"Run log\" src=\"" +
                 Html(logLink) + "\"></iframe>\n";
    bool going = sheet.Run.State == run_state::kStarted;
    for (const TQueueEntry& e : entries)
        going = going || Going(e.State);
    if (going)
        below += Follow();
    const std::string end = "</main>";
    if (const std::size_t at = page.rfind(end); at != std::string::npos)
        page.insert(at, below);
    return page;
}

std::string EntryPageHtml(const TConsoleAccount& account, const std::string& company,
                          const TQueueEntry& e, const std::vector<std::string>& actions,
                          const std::string& message, bool utc) {
    auto time = [&](const std::string& stamp) {
        return stamp.empty() ? std::string("-") : StampText(stamp, TZoneless::Utc, utc);
    };
    std::string page = PageStart(EntryName(e) + ": " + e.State) + Nav(account) + "<h1>" +
                       Html(EntryName(e)) + " <span class=\"state " + Html(StateClass(e.State)) +
                       "\">" + Html(e.State) + "</span></h1>\n";
    if (!message.empty())
        page += "<p role=\"status\">" + Html(message) + "</p>\n";
    const std::pair<const char*, std::string> facts[] = {
        {"Company", company},
        {"Entry", e.EntryID},
        {"Submitted by", e.UserID},
        {"Submitted", time(e.Submitted)},
        {"Not before", time(e.NotBefore)},
        {"Priority", std::to_string(e.Priority)},
        {"Tries", std::to_string(e.Tries)},
        {"Worker", e.Worker.empty() ? "-" : e.Worker},
        {"Claimed", time(e.Claimed)},
        {"Ended", time(e.Ended)},
        {"Exit status", e.ExitCode < 0 ? "-" : std::to_string(e.ExitCode)},
        {"Progress", std::to_string(e.ReceiptsDone) + " receipt(s), " +
                         std::to_string(e.LinesDone) + " line(s)"},
        {"Note", e.LastError.empty() ? "-" : e.LastError},
        {"Submit key", e.SubmitKey.empty() ? "-" : e.SubmitKey},
        {"Job parameters", e.JobParams}};
    page += "<dl>\n";
    for (const auto& [label, value] : facts)
        page += std::string("<dt>") + label + "</dt><dd>" + Html(value) + "</dd>\n";
    page += "</dl>\n";
    if (!e.RunKey.empty())
        page += "<p><a href=\"/runs/" + Html(UrlEncoded(company)) + "/" +
                Html(UrlEncoded(e.RunKey)) + "\">The run's receipts and log</a></p>\n";
    for (const std::string& action : actions)
        page += "<form method=\"post\" action=\"/entries/" + Html(UrlEncoded(company)) + "/" +
                Html(UrlEncoded(e.EntryID)) + "/" + Html(action) + "\"><button type=\"submit\">" +
                (action == "cancel" ? "Cancel this run" : "Retry this run") + "</button></form>\n";
    if (Going(e.State))
        page += Follow();
    return page + "</main>\n</body>\n</html>\n";
}

std::string BulkPageHtml(const TConsoleAccount& account, const TBulkView& view, bool changed) {
    const std::string what = view.Action == "cancel" ? "Cancel" : "Retry";
    std::string page = PageStart(what + " runs") + Nav(account) + "<h1>" + Html(what) +
                       " every run of company " + Html(view.Company) +
                       (view.State.empty() ? "" : " in state " + Html(view.State)) +
                       (view.BatchID.empty() ? "" : " of batch " + Html(view.BatchID)) + "</h1>\n";
    if (!view.Outcomes.empty())
        return page + "<p role=\"status\">" + std::to_string(view.Outcomes.size()) +
               " run(s) taken.</p>\n" + EntryRows(view.Company, view.Outcomes, "Outcome") +
               "</main>\n</body>\n</html>\n";
    if (changed)
        page += "<p class=\"message\" role=\"alert\">The runs matched changed since they were "
                "counted: here they are again.</p>\n";
    if (view.Count == 0)
        return page + "<p>No run matches.</p>\n</main>\n</body>\n</html>\n";
    if (view.Count > view.Most)
        return page + "<p>More than " + std::to_string(view.Most) +
               " runs match: narrow the filter (a state, a batch) first.</p>\n</main>\n</body>\n"
               "</html>\n";
    std::vector<std::pair<TQueueEntry, std::string>> rows;
    for (const TQueueEntry& e : view.Entries)
        rows.emplace_back(e, e.LastError);
    page += "<p role=\"status\">" + std::to_string(view.Count) + " run(s) match" +
            (view.Count > static_cast<long long>(view.Entries.size())
                 ? "; the first " + std::to_string(view.Entries.size()) + " are shown"
                 : std::string()) +
            ".</p>\n" + EntryRows(view.Company, rows, "Note") +
            "<form method=\"post\" action=\"/bulk\">";
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, std::string>>{{"action", view.Action},
                                                          {"company", view.Company},
                                                          {"state", view.State},
                                                          {"batch", view.BatchID},
                                                          {"confirm", std::to_string(view.Count)}})
        page += std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + Html(value) +
                "\">";
    return page + "<button type=\"submit\">" + Html(what) + " these " + std::to_string(view.Count) +
           " run(s)</button></form>\n</main>\n</body>\n</html>\n";
}

std::string StartPageHtml(const TConsoleAccount& account, const TStartView& view) {
    const TSelectionFilter& f = view.Filter;
    std::string page =
        PageStart("Start a run") + Nav(account) + "<h1>Start a run of VIRI01</h1>\n" +
        "<form class=\"filters\" method=\"get\" action=\"/start\" role=\"search\">" +
        "<label>Company<select name=\"company\">" + Options(view.Companies, view.Company, "") +
        "</select></label>" + Input("supplier", "Supplier", f.Supplier) +
        Input("order", "Order number", f.OrderNo) + Input("search", "Selection key", f.Key) +
        "<label>Open lines only<input type=\"checkbox\" name=\"open\" value=\"1\"" +
        (f.OpenOnly ? " checked" : "") + "></label><button type=\"submit\">Find</button></form>\n";
    if (view.Lines.empty())
        return page + "<p>No selection lines match.</p>\n</main>\n</body>\n</html>\n";
    const bool more = view.Lines.size() > static_cast<std::size_t>(view.Most);
    const std::size_t shown = more ? static_cast<std::size_t>(view.Most) : view.Lines.size();
    if (more)
        page += "<p>More than " + std::to_string(view.Most) +
                " lines match: the first are shown; narrow the search.</p>\n";
    page += "<form method=\"post\" action=\"/start/preview\"><input type=\"hidden\" "
            "name=\"company\" value=\"" +
            Html(view.Company) +
            "\"><p><label><input type=\"checkbox\" id=\"pick-all\"> Pick every key "
            "shown</label></p>\n";
    const char* const labels[] = {"Pick",      "Key",        "Order",   "Line",
                                  "Supplier",  "Item",       "Ordered", "Received",
                                  "Remaining", "To receive", "Note"};
    page += "<div class=\"wrap\"><table>\n<thead><tr>";
    for (int i = 0; i < 11; ++i)
        page += std::string("<th") + (i >= 6 && i <= 9 ? " class=\"num\"" : "") + ">" + labels[i] +
                "</th>";
    page += "</tr></thead>\n<tbody>\n";
    std::string lastKey;
    for (std::size_t n = 0; n < shown; ++n) {
        const TSelectionLine& l = view.Lines[n];
        // A key picks all its lines: its box is on its first line.
        const std::string pick =
            l.Key == lastKey && n > 0
                ? std::string()
                : "<input type=\"checkbox\" name=\"key\" class=\"pick\" value=\"" + Html(l.Key) +
                      "\" aria-label=\"Pick key " + Html(l.Key) + "\">";
        lastKey = l.Key;
        const std::string cells[] = {
            pick,
            Html(l.Key),
            Html(l.OrderType + "-" + l.OrderNo),
            Html(l.Line),
            Html(l.Supplier + (l.SupplierName.empty() ? "" : " " + l.SupplierName)),
            Html(l.Item),
            Quantity(l.Ordered),
            Quantity(l.Received),
            Quantity(l.Remaining()),
            Quantity(l.ToReceive),
            l.ReceivedInFull()            ? "<strong>received in full</strong>"
            : l.ToReceive > l.Remaining() ? "more than remains"
                                          : ""};
        page += "<tr>";
        for (int i = 0; i < 11; ++i)
            page += std::string("<td data-label=\"") + labels[i] + "\"" +
                    (i >= 6 && i <= 9 ? " class=\"num\"" : "") + ">" + cells[i] + "</td>";
        page += "</tr>\n";
    }
    page += "</tbody>\n</table></div>\n<p><button type=\"submit\">Preview</button></p></form>\n"
            "<script src=\"/console.js\"></script>\n";
    return page + "</main>\n</body>\n</html>\n";
}

std::string PreviewPageHtml(const TConsoleAccount& account, const std::string& company,
                            const TRunSheet& sheet, const std::vector<std::string>& keys,
                            const std::string& token) {
    std::string form =
        "<h2>Submit</h2>\n<p>Queues exactly this selection (" + std::to_string(keys.size()) +
        " key(s)) for a worker; the receipts' numbers are given then.</p>\n"
        "<form method=\"post\" action=\"/start/submit\"><input type=\"hidden\" "
        "name=\"company\" value=\"" +
        Html(company) + "\"><input type=\"hidden\" name=\"token\" value=\"" + Html(token) + "\">";
    for (const std::string& key : keys)
        form += "<input type=\"hidden\" name=\"key\" value=\"" + Html(key) + "\">";
    form += "<button type=\"submit\">Submit</button></form>\n";
    std::string page = RunPageHtml(account, company, sheet, "");
    if (const std::size_t at = page.find("<h1>"); at != std::string::npos)
        page.insert(at, "<p role=\"status\">Preview: a dry run of the keys picked (" + Html([&] {
                            std::string list;
                            for (std::size_t i = 0; i < keys.size() && i < 20; ++i)
                                list += (i ? ", " : "") + keys[i];
                            return list + (keys.size() > 20 ? ", ..." : "");
                        }()) +
                            "); nothing was kept.</p>\n");
    if (const std::size_t at = page.rfind("</main>"); at != std::string::npos)
        page.insert(at, form);
    return page;
}

std::string ConsoleScript() {
    // Polls a small JSON answer every two seconds: an open page holds no
    // server thread between polls, so the pages open are not capped by the
    // server's threads.  Every value goes in as text, never as markup.
    return R"JS('use strict';
(function () {
  // The page of a run that goes on: its main part fetched again as the
  // console renders it (escaped there), until the run has ended.
  if (!document.getElementById('follow')) return;
  async function follow() {
    try {
      const r = await fetch(location.pathname, {credentials: 'same-origin'});
      if (r.ok) {
        const next = new DOMParser().parseFromString(await r.text(), 'text/html')
          .querySelector('main');
        const main = document.querySelector('main');
        if (next && main) main.replaceWith(next);
        if (!document.getElementById('follow')) return;
      }
    } catch (e) {
      // Not current for a moment: tried again below.
    }
    setTimeout(follow, 2000);
  }
  setTimeout(follow, 2000);
})();
(function () {
  const all = document.getElementById('pick-all');
  if (all) all.addEventListener('change', () => {
    document.querySelectorAll('input.pick').forEach(box => { box.checked = all.checked; });
  });
})();
(function () {
  const form = document.getElementById('queue-filters');
  const box = document.getElementById('queue');
  const status = document.getElementById('status');
  const at = document.getElementById('at');
  if (!form || !box) return;
  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }
  function when(t) { return t ? new Date(t).toLocaleString(undefined, {timeZoneName: 'short'}) : '-'; }
  function age(t) {
    if (!t) return '-';
    const s = Math.max(0, Math.round((Date.now() - new Date(t).getTime()) / 1000));
    return s < 120 ? s + ' s' : s < 7200 ? Math.round(s / 60) + ' min' : Math.round(s / 3600) + ' h';
  }
  function runName(e) { return e.batch + ' ' + e.queue + (e.run ? '/' + e.run : ''); }
  function runCell(company, e) {
    const td = el('td');
    const a = el('a', runName(e));
    a.href = '/entries/' + encodeURIComponent(company) + '/' + encodeURIComponent(e.entry);
    td.appendChild(a);
    return td;
  }
  function table(labels, rows) {
    const wrap = el('div', null, 'wrap');
    const t = el('table');
    const head = el('thead');
    const hr = el('tr');
    labels.forEach(l => hr.appendChild(el('th', l)));
    head.appendChild(hr);
    t.appendChild(head);
    const body = el('tbody');
    rows.forEach(cells => {
      const tr = el('tr');
      cells.forEach((c, i) => {
        const td = c instanceof Node ? c : el('td', c);
        td.setAttribute('data-label', labels[i]);
        tr.appendChild(td);
      });
      body.appendChild(tr);
    });
    t.appendChild(body);
    wrap.appendChild(t);
    return wrap;
  }
  function show(data) {
    const parts = [];
    data.companies.forEach(c => {
      const section = el('section');
      section.appendChild(el('h2', 'Company ' + c.company));
      const dl = el('dl');
      Object.keys(c.counts).forEach(s => { dl.appendChild(el('dt', s)); dl.appendChild(el('dd', c.counts[s])); });
      section.appendChild(dl);
      section.appendChild(el('h2', 'Entries (' + c.entries.length + ')'));
      section.appendChild(c.entries.length ? table(
        ['Run', 'State', 'Worker', 'Try', 'Progress', 'Waiting', 'Priority', 'Not before', 'Note'],
        c.entries.map(e => [runCell(c.company, e), e.state, e.worker || '-', e.tries,
          e.selectionRows !== null ? 'reading the selection: ' + e.selectionRows + ' rows'
            : e.receiptsDone + ' receipt(s), ' + e.linesDone + ' line(s)',
          e.state === 'queued' ? age(e.submitted) : age(e.claimed), e.priority, when(e.notBefore),
          (e.cancelRequested ? 'cancel asked. ' : '') + (e.lastError || '')])) : el('p', 'None.'));
      section.appendChild(el('h2', 'Ended lately'));
      section.appendChild(c.recent.length ? table(['Run', 'State', 'Ended', 'Exit', 'Why'],
        c.recent.map(e => [runCell(c.company, e), e.state, when(e.ended),
          e.exitStatus === null ? '-' : e.exitStatus, e.lastError || ''])) : el('p', 'None.'));
      parts.push(section);
    });
    box.replaceChildren(...parts);
    at.textContent = 'at ' + when(data.at);
  }
  let timer = null;
  async function poll() {
    clearTimeout(timer);
    const query = new URLSearchParams(new FormData(form));
    try {
      const r = await fetch('/api/queue?' + query, {credentials: 'same-origin'});
      if (r.status === 401) { location.href = '/login?next=%2F'; return; }
      if (!r.ok) throw new Error('the console answered ' + r.status);
      show(await r.json());
      status.textContent = '';
    } catch (e) {
      status.textContent = 'Not current: ' + e.message + '; trying again.';
    }
    timer = setTimeout(poll, 2000);
  }
  form.addEventListener('change', poll);
  poll();
})();
)JS";
}

} // namespace vantor
