"""The web page in headless Chromium, against lighttpd, the CGIs and the
stand-in main application (tests/webapi/page/stack.py).

Every wait is for a state of the page or of the request log, with a generous
limit that only ends a hung run. Screenshots of the views go to
BOX_SCREENSHOT_DIR."""
import os
import struct
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stack import BoxStack, BrowserMissing, Stack, start_browser, wait_for  # noqa: E402

SKIP = 77  # CTest's SKIP_RETURN_CODE for this test
LIMIT = 60

# Times are shown in the browser's zone; the test's is UTC.
os.environ["TZ"] = "UTC"

CMD_CHANNELS, CMD_EPG_DAY, CMD_EPG_SEARCH = 3, 4, 5
CMD_RES_LIST, CMD_RES_ADD, CMD_RES_DELETE = 6, 7, 8
CMD_STORAGE, CMD_FILES, CMD_PLAY_INFO, CMD_NEWS = 9, 10, 11, 12

FIXTURE = {
    "channel_list": {"channels": [
        {"number": 1, "service_id": 1024, "name": "Das Erste", "genre_index": 0},
        {"number": 7, "service_id": 2001, "name": "Sport \"Live\" & mehr", "genre_index": 4}]},
    "epg_day": {"gdir_index": 0, "events": [
        {"service_id": 2001, "event_id": 101, "start_time": 1700035200, "duration": 900,
         "name": "Tagesschau", "detail": "Nachrichten des Tages"},
        {"service_id": 2001, "event_id": 40102, "start_time": 1700036100, "duration": 5400,
         "name": "Tatort", "detail": "Krimi\nmit Untertiteln"}]},
    "epg_search": {"events": [
        {"service_id": 2001, "event_id": 300, "start_time": 1700040000, "duration": 7200,
         "name": "Fußball live", "detail": "Bundesliga"}]},
    "reservation_list": {"reservations": [
        {"ch_num": 7, "service_id": 2001, "event_id": 4711, "start_time": 1700050000,
         "duration": 1800, "res_type": 1, "dev_name": "USB", "series_name": "",
         "series_length": 0, "event_name": "Sportschau", "event_detail": "Bundesliga am Samstag"}]},
    "reservation_add": {"ret": 3, "ret_message": "Zeitkonflikt mit \"Tatort\""},
    "reservation_delete": {"ret": -2},
    "storage_info": {
        "mounts": [{"total_mb": 30000, "used_mb": 7500, "free_mb": 22500, "dev": "/dev/sda1",
                    "path": "/usb1/sda", "fs_type": "vfat", "label": "USB STICK", "type": 2,
                    "index": 0}],
        "dirs": ["Movies", "Series"]},
    "file_list": {"files": [
        {"url": "/usb1/sda/Series/tatort & co.ts", "time": 5400, "f_size": 2100000,
         "start_time": 1700036100, "end_time": 1700041500, "ch_num": 7}]},
    "play_info": {"title": "Tatort", "event_text": "Krimi mit Untertiteln"},
    "news": {"items": [
        {"news_type": 1, "text": "Software-Update heute Nacht"},
        {"news_type": 2, "text": "Neue Sender verfügbar"}]},
}

MARKUP = ["<script>alert('s')</script>", "\"><img src=x onerror=alert('i')>",
          "<b onmouseover=alert('b')>fett</b>"]


def markup_fixture():
    """Every text of the main application holds markup."""
    m = MARKUP
    return {
        "channel_list": {"channels": [{"number": 1, "service_id": 5, "name": m[0]},
                                      {"number": 2, "service_id": 6, "name": m[1]}]},
        "epg_day": {"events": [{"service_id": 5, "event_id": 1, "start_time": 1700035200,
                                "duration": 60, "name": m[1], "detail": m[0]}]},
        "epg_search": {"events": [{"service_id": 5, "event_id": 1, "start_time": 1700035200,
                                   "duration": 60, "name": m[2], "detail": m[1]}]},
        "reservation_list": {"reservations": [
            {"ch_num": 1, "event_id": 1, "start_time": 1700035200, "duration": 60, "dev_name": m[2],
             "event_name": m[0], "event_detail": m[1], "series_name": m[0]}]},
        "reservation_add": {"ret": 0, "ret_message": m[1]},
        "storage_info": {"mounts": [{"total_mb": 10, "used_mb": 5, "dev": m[0], "path": m[1],
                                     "label": m[2], "fs_type": "vfat"}],
                         "dirs": [m[1]]},
        "file_list": {"files": [{"url": m[1]}]},
        "play_info": {"title": m[0], "event_text": m[2]},
        "news": {"items": [{"news_type": 1, "text": m[0]}, {"news_type": 2, "text": m[1]}]},
    }


def utc_day(seconds):
    return time.strftime("%Y-%m-%d", time.gmtime(seconds))


def reservation_param(block):
    """The 144-byte parameter block of an add or delete."""
    ch, ev, start, res_type, repeat, mask, dev, gdir, series = struct.unpack_from(
        "<iH2xiiiiBB2x116s", block)
    return {"ch_num": ch, "event_id": ev, "start_time": start, "res_type": res_type,
            "repeat": repeat, "mask": mask, "dev_type": dev, "gdir_index": gdir,
            "series_name": series, "rest": block[144:]}


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shots = os.environ.get("BOX_SCREENSHOT_DIR", "")
        if cls.shots:
            os.makedirs(cls.shots, exist_ok=True)
        # BOX_PAGE_STACK=box: against the booted box (scripts/box test).
        cls.stack = BoxStack() if os.environ.get("BOX_PAGE_STACK") == "box" else Stack()
        try:
            cls.driver = start_browser()
        except BaseException:
            cls.stack.close()
            raise
        cls.driver.set_page_load_timeout(LIMIT)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.stack.close()

    def setUp(self):
        self.stack.write_fixture(FIXTURE)
        self.stack.clear_requests()

    def tearDown(self):
        self.assert_no_dialog()

    # ---- helpers

    def open(self, route=""):
        # A fresh load: nothing of the test before stays in the page.
        self.driver.get("about:blank")
        self.driver.get(self.stack.url("/" + ("#" + route if route else "")))

    def wait(self, what, predicate):
        from selenium.webdriver.support.ui import WebDriverWait
        return WebDriverWait(self.driver, LIMIT, poll_frequency=0.05).until(
            lambda d: predicate(d), message=f"waiting for {what}")

    def css(self, selector):
        from selenium.webdriver.common.by import By
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def wait_css(self, selector):
        """The elements once at least one is there and the page asks nothing."""
        return self.wait(selector, lambda d: not self.css("#progress") and self.css(selector))

    def settled(self):
        """Waits until the view shows what it got, whatever that is."""
        self.wait("the view", lambda d: not self.css("#progress") and len(self.css("main > *")) >= 2)

    def texts(self, selector):
        return [e.text for e in self.wait_css(selector)]

    def click_nav(self, name):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.LINK_TEXT, name).click()

    def click_button(self, text, within=None):
        buttons = [b for b in self.wait_css((within or "") + " button")
                   if b.text == text or text in b.text]
        self.assertTrue(buttons, f"no button {text!r}")
        buttons[0].click()

    def screenshot(self, name):
        if self.shots:
            self.driver.save_screenshot(os.path.join(self.shots, f"{name}.png"))

    def requests_of(self, code, count=1):
        """Waits for `count` requests with this command code and returns them."""
        wait_for(f"{count} request(s) of command {code}",
                 lambda: len([r for r in self.stack.requests() if r[0] == code]) >= count, LIMIT)
        return [p for c, p in self.stack.requests() if c == code]

    def get_storage_document(self):
        with urllib.request.urlopen(self.stack.url("/cgi-bin/web_system_info"), timeout=LIMIT) as r:
            self.assertIn(b"USB STICK", r.read())

    def assert_no_dialog(self):
        from selenium.common.exceptions import NoAlertPresentException
        try:
            text = self.driver.switch_to.alert.text
        except NoAlertPresentException:
            return
        self.driver.switch_to.alert.dismiss()
        self.fail(f"a dialog opened: {text!r}")

    # ---- every view shows its document

    def test_every_view_shows_its_document(self):
        self.open()
        self.assertEqual(self.texts("li.channel .name"), ["Das Erste", 'Sport "Live" & mehr'])
        self.assertIn("service 2001", self.texts("li.channel .meta")[1])
        self.screenshot("channels")

        self.click_button('Sport "Live" & mehr')
        self.assertEqual(self.texts("li.event .name"), ["Tagesschau", "Tatort"])
        self.assertEqual(self.texts("li.event .detail"), ["Nachrichten des Tages", "Krimi\nmit Untertiteln"])
        self.assertEqual(self.texts("li.event .meta"),
                         ["2023-11-15 08:00 · 15 min", "2023-11-15 08:15 · 1 h 30 min"])
        self.screenshot("epg")
        first = self.requests_of(CMD_EPG_DAY)[0]
        ch, start, length = struct.unpack_from("<iii", first)
        self.assertEqual((ch, length), (7, 86400))
        self.assertEqual(start % 86400, 0)
        self.assertEqual(self.texts("#epg-day"), [utc_day(start)])
        # Day navigation asks for the next and the previous window.
        self.click_button("Next day")
        self.wait("the next day", lambda d: self.texts("#epg-day") == [utc_day(start + 86400)])
        self.assertEqual(struct.unpack_from("<iii", self.requests_of(CMD_EPG_DAY, 2)[1]),
                         (7, start + 86400, 86400))
        self.click_button("Previous day")
        self.wait("the day before", lambda d: self.texts("#epg-day") == [utc_day(start)])
        self.assertEqual(struct.unpack_from("<iii", self.requests_of(CMD_EPG_DAY, 3)[2]),
                         (7, start, 86400))

        self.click_nav("Search")
        box = self.wait_css("#search-text")[0]
        box.send_keys("Fuß & Ball=1+2")
        self.click_button("Search")
        self.assertEqual(self.texts("li.event .name"), ["Fußball live"])
        self.screenshot("search")
        search = self.requests_of(CMD_EPG_SEARCH)[0]
        self.assertEqual(search[:256], "Fuß & Ball=1+2".encode() + bytes(256 - len("Fuß & Ball=1+2".encode())))

        self.click_nav("Reservations")
        self.assertEqual(self.texts("li.reservation .name"), ["Sportschau"])
        self.assertEqual(self.texts("li.reservation .meta"), ["channel 7 · 2023-11-15 12:06 · 30 min · to USB"])
        self.screenshot("reservations")

        self.click_nav("Recordings")
        self.assertEqual(self.texts("li.dir"), ["Movies", "Series"])
        self.assertIn("USB STICK", self.texts("section.storage h2")[0])
        self.screenshot("recordings")
        self.click_button("Series")
        self.assertEqual(self.texts("li.file button"), ["/usb1/sda/Series/tatort & co.ts"])
        self.assertEqual(self.requests_of(CMD_FILES)[0][:2], bytes([2, 1]))  # mount type, directory
        self.screenshot("files")
        self.click_button("tatort & co.ts")
        self.assertEqual(self.texts(".play-info .name"), ["Tatort"])
        self.assertEqual(self.texts(".play-info .detail"), ["Krimi mit Untertiteln"])
        info = self.requests_of(CMD_PLAY_INFO)[0]
        self.assertEqual(info[:2], bytes([2, 1]))
        self.assertEqual(info[12:12 + 256].rstrip(b"\0"), b"/usb1/sda/Series/tatort & co.ts")
        self.screenshot("play-info")

        self.click_nav("System")
        meter = self.wait_css("li.mount meter")[0]
        self.assertEqual((meter.get_attribute("value"), meter.get_attribute("max")), ("7500", "30000"))
        self.assertIn("7500 MB used of 30000 MB, 22500 MB free", self.texts("li.mount .meta")[0])
        self.screenshot("system")

        self.click_nav("News")
        self.assertEqual(self.texts("li.news .detail"),
                         ["Software-Update heute Nacht", "Neue Sender verfügbar"])
        self.screenshot("news")

    # ---- reservations reach the application

    def test_add_sends_the_event_and_the_settings(self):
        self.open("epg/7/1700035200")
        self.wait_css("li.event")
        self.css("li.event button.record")[1].click()  # Tatort
        fields = {"series_name": "Krimi & Co=1+1 ü", "res_type": "2", "repeat": "1", "mask": "3",
                  "dev_type": "1", "gdir_index": "4"}
        for name, value in fields.items():
            box = self.wait_css(f"#add-{name}")[0]
            box.clear()
            box.send_keys(value)
        self.screenshot("add")
        self.click_button("Record", "#add-form")
        result = self.wait_css("#ret")[0].text
        self.assertIn("ret 3", result)
        self.assertIn('Zeitkonflikt mit "Tatort"', result)
        [block] = self.requests_of(CMD_RES_ADD)
        p = reservation_param(block)
        self.assertEqual(p.pop("series_name"), "Krimi & Co=1+1 ü".encode().ljust(116, b"\0"))
        self.assertEqual(p.pop("rest"), bytes(8000 - 144))
        self.assertEqual(p, {"ch_num": 7, "event_id": 40102, "start_time": 1700036100, "res_type": 2,
                             "repeat": 1, "mask": 3, "dev_type": 1, "gdir_index": 4})

    def test_delete_asks_first_and_sends_the_key(self):
        self.open("reservations")
        self.click_button("Delete")
        # Kept: nothing goes to the application.
        self.click_button("Keep it")
        self.wait_css("li.reservation button.delete")
        self.click_button("Delete")
        self.screenshot("delete")
        self.assertEqual([c for c, _ in self.stack.requests()], [CMD_RES_LIST, CMD_RES_LIST])
        self.wait_css("#delete-confirm")[0].click()
        self.assertIn("ret -2", self.wait_css("#ret")[0].text)
        [block] = self.requests_of(CMD_RES_DELETE)
        p = reservation_param(block)
        self.assertEqual(p, {"ch_num": 7, "event_id": 4711, "start_time": 1700050000, "res_type": 0,
                             "repeat": 0, "mask": 0, "dev_type": 0, "gdir_index": 0,
                             "series_name": bytes(116), "rest": bytes(8000 - 144)})

    # ---- header alone, progress, retry

    def test_header_alone_gives_a_message_and_retry_shows_the_answer(self):
        # The programs print their header alone when the area holds another
        # command's answer.
        broken = {k: dict(v, area_code=99) for k, v in FIXTURE.items()}
        views = [("channels", "li.channel"), ("epg/1/1700035200", "li.event"),
                 ("search/Sport", "li.event"), ("reservations", "li.reservation"),
                 ("recordings", "li.dir"), ("files/2/1", "li.file"),
                 ("info/2/1/%2Fusb1%2Fa.ts", ".play-info"), ("system", "li.mount"),
                 ("news", "li.news")]
        for route, item in views:
            with self.subTest(route=route):
                self.stack.write_fixture(broken)
                self.open(route)
                self.settled()
                problem = self.css("#problem")
                self.assertEqual(len(problem), 1, "no message; the view shows: " + self.css("main")[0].text)
                self.assertIn("gave no answer", problem[0].text)
                self.assertEqual(self.css(item), [])
                if route == "news":
                    self.screenshot("no-answer")
                self.stack.write_fixture(FIXTURE)
                self.click_button("Retry")
                self.wait_css(item)
                self.assertEqual(self.css("#problem"), [])

    def test_add_answered_by_header_alone_says_so(self):
        self.stack.write_fixture(dict(FIXTURE, reservation_add={"status": 0}))
        self.open("epg/7/1700035200")
        self.wait_css("li.event button.record")[0].click()
        self.click_button("Record", "#add-form")
        self.assertIn("gave no answer", self.wait_css("#problem")[0].text)

    def test_slow_answer_shows_progress(self):
        # mainapp holds the first request until a second one comes. It reads
        # that setting before it waits for a request: one more request lets
        # it see the new one.
        self.stack.write_fixture(dict(FIXTURE, serve={"batch": 2}))
        self.get_storage_document()
        self.open("system")
        self.wait("progress", lambda d: self.css("#progress"))
        self.assertEqual(self.css("li.mount"), [])
        self.screenshot("progress")
        # The second request, for the same document: whichever program takes
        # whichever reply, both print it.
        self.get_storage_document()
        self.wait_css("li.mount")

    # ---- texts are texts

    def test_markup_in_texts_shows_literally_and_runs_nothing(self):
        self.stack.write_fixture(markup_fixture())
        views = [("channels", "li.channel .name", MARKUP[:2]),
                 ("epg/1/1700035200", "li.event .name", MARKUP[1:2]),
                 ("epg/1/1700035200", "li.event .detail", MARKUP[0:1]),
                 ("search/x", "li.event .name", MARKUP[2:3]),
                 ("reservations", "li.reservation .name", MARKUP[0:1]),
                 ("reservations", "li.reservation .series", ["Series: " + MARKUP[0]]),
                 ("reservations", "li.reservation .detail", MARKUP[1:2]),
                 ("recordings", "li.dir", MARKUP[1:2]),
                 ("files/0/0", "li.file button", MARKUP[1:2]),
                 ("info/0/0/x", ".play-info .name", MARKUP[0:1]),
                 ("info/0/0/x", ".play-info .detail", MARKUP[2:3]),
                 ("system", "li.mount .name", [f"{MARKUP[2]} · {MARKUP[1]} · vfat"]),
                 ("news", "li.news .detail", MARKUP[:2])]
        for route, selector, want in views:
            with self.subTest(route=route, selector=selector):
                self.open(route)
                self.assertEqual(self.texts(selector), want)
                self.assertEqual(self.css("main script, main img, main b"), [])
                self.assert_no_dialog()
                if route == "channels":
                    self.screenshot("markup")
        # The add result's message too.
        self.open("epg/1/1700035200")
        self.wait_css("li.event button.record")[0].click()
        self.click_button("Record", "#add-form")
        self.assertIn(MARKUP[1], self.wait_css("#ret .ret-message")[0].text)
        self.assert_no_dialog()

    def test_documents_opened_directly_run_nothing(self):
        self.stack.write_fixture(markup_fixture())
        for program in ("web_channel", "web_news", "web_system_info"):
            with self.subTest(program=program):
                self.driver.get(self.stack.url("/cgi-bin/" + program))
                self.wait("the document", lambda d: "<script>" in d.page_source or "&lt;script" in d.page_source)
                self.assert_no_dialog()

    # ---- remote control

    def test_arrow_keys_and_enter_work_the_page(self):
        from selenium.webdriver.common.keys import Keys
        self.open()
        self.wait_css("li.channel")
        self.wait("the first channel focused",
                  lambda d: d.switch_to.active_element.text.startswith("1 Das Erste"))
        active = self.driver.switch_to.active_element
        active.send_keys(Keys.ARROW_DOWN)
        self.assertTrue(self.driver.switch_to.active_element.text.startswith("7 Sport"))
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_css("li.event")
        self.assertEqual(struct.unpack_from("<i", self.requests_of(CMD_EPG_DAY)[0])[0], 7)
        # Up from the view's first button reaches the views' links.
        self.wait("the first button of the guide focused",
                  lambda d: "Previous day" in d.switch_to.active_element.text)
        self.driver.switch_to.active_element.send_keys(Keys.ARROW_UP)
        self.assertEqual(self.driver.switch_to.active_element.text, "News")
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_css("li.news")


def main():
    # Only a browser that cannot start makes the run a skip; anything after
    # that is a result.
    try:
        start_browser().quit()
    except BrowserMissing as e:
        print(f"browser tests skipped: {e}")
        return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Page)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
