"""The mobile page in a browser that applies no style sheet of its own, and the downloads behind its buttons."""

import base64
import os
import subprocess
import urllib.request
import zipfile

from selenium.webdriver.common.by import By

import case

FORMS_JS = """
return [...document.forms].map((form) => ({
    action: form.getAttribute("action"), method: form.method, visible: form.checkVisibility(),
    text: form.innerText.trim().replace(/\\s+/g, " "),
    inputs: [...form.elements].map((input) => [input.type, input.name, input.value]),
}));
"""


class MobileTest(case.BrowserCase):
    def setUp(self):
        super().setUp()
        self.host = self.make_host("--demo", "--pictures", case.options.pictures)
        self.host.start()
        self.browser = self.make_browser(width=360, height=640, arguments=["--disable-blink-features=XSLT"])
        self.downloads = os.path.join(self.folder, "downloads")
        self.browser.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                            {"behavior": "allow", "downloadPath": self.downloads})

    def ask(self, path, accept):
        request = urllib.request.Request(f"http://127.0.0.1:{self.host.port}{path}", headers={
            "Accept": accept, "Authorization": "Basic " + base64.b64encode(b"yard:demo").decode()})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.headers["Content-Type"], answer.read()

    def test_a_visit_of_a_phone(self):
        browser = self.browser
        # By Basic, as a phone signs in; an archive is given to a name and a password alone, not to a session.
        browser.driver.get(f"http://yard:demo@127.0.0.1:{self.host.port}/mobile")
        self.assertEqual(browser.driver.title, "For phones")
        forms = browser.run(FORMS_JS)
        browser.screenshot("mobile")
        self.assertEqual(forms, [
            {"action": f"/mobile/{midlet}.jar", "method": "get", "visible": True, "text": f"{text} Midlet name:",
             "inputs": [["text", "JarName", midlet], ["submit", "", "Download"]]}
            for midlet, text in (("Viewlander", "View video on a mobile phone"),
                                 ("Sendora", "Transfer video from phone to server"))])
        self.get_midlet(0, "Viewlander", b"MIDlet-Name: Viewlander\r\n", b"CAMLIST: ")
        self.get_midlet(1, "Мой", b"MIDlet-Name: %D0%9C%D0%BE%D0%B9\r\n", b"FORMAT: 320x240\r\n")
        self.check_page_of_another_processor()
        self.end(self.host, browser)

    def get_midlet(self, form, name, *lines):
        """Types the name, presses the button, and looks into what has come."""
        field = self.browser.driver.find_elements(By.NAME, "JarName")[form]
        field.clear()
        field.send_keys(name)
        self.browser.driver.find_elements(By.CSS_SELECTOR, "input[type=submit]")[form].click()
        path = os.path.join(self.downloads, f"{name}.jar")
        self.browser.wait(f"the download of {name}", lambda: os.path.exists(path))
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            manifest = archive.read("META-INF/MANIFEST.MF")
        for line in (b"LOGIN: yard\r\nPSW: demo\r\n", *lines):
            self.assertIn(line, manifest)

    def check_page_of_another_processor(self):
        """The document and its style sheet, as they are, give a page in a processor that knows neither."""
        kind, page = self.ask("/mobile", "text/html,application/xhtml+xml,*/*;q=0.8")
        self.assertTrue(kind.startswith("text/html"), kind)
        self.assertIn(b'href="/"', page, "in the demo everybody may look at the cameras in a browser")
        names = []
        for path in ("/mobile/mobile.xsl", "/mobile"):
            kind, document = self.ask(path, "text/xml")
            self.assertTrue(kind.startswith("text/xml"), kind)
            names.append(os.path.join(self.folder, path.rsplit("/", 1)[1]))
            with open(names[-1], "wb") as file:
                file.write(document)
        made = subprocess.run(["xsltproc", "--nonet", *names], stdout=subprocess.PIPE, check=True).stdout
        self.assertIn(b"<title>Tessaron</title>", made)
        self.assertEqual(made.count(b"<form "), page.count(b"<form "))


if __name__ == "__main__":
    case.main()
