"""The browser half of the book tests' harness: headless Chromium, through
Selenium, with what the browser asks of the network turned off (this machine
may have none) and the browser's log and its requests kept for the tests to
read; load() opens a page of the book and checks that it loaded from the disk
alone, without a console error."""
import json
import os
import re
import shutil
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

from harness import check


def start(book, dark=False, phone=False):
    """A browser for the pages in the folder book, in the dark colour scheme if
    dark, as a phone's if phone (390 by 844 px, a touch screen); browser.stop()
    ends it."""
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get('BOOK_CHROMIUM') or shutil.which('chromium')
    profile = tempfile.mkdtemp(prefix='book-chromium-')
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update', '--disable-sync',
                 '--disable-dev-shm-usage', '--window-size=1400,1000', '--user-data-dir=' + profile):
        options.add_argument(flag)
    # Chromium will not start its sandbox as root (a CI machine's user); for
    # anyone else it keeps it.
    if hasattr(os, 'geteuid') and os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    if dark:
        options.add_argument('--force-dark-mode')
        options.add_argument('--blink-settings=preferredColorScheme=0')
    if phone:
        options.add_experimental_option('mobileEmulation', {
            'deviceMetrics': {'width': 390, 'height': 844, 'pixelRatio': 3, 'touch': True},
            'userAgent': 'Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile'})
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL', 'performance': 'ALL'})
    service = Service(os.environ.get('BOOK_CHROMEDRIVER') or shutil.which('chromedriver'))
    driver = webdriver.Chrome(service=service, options=options)
    driver.profile = profile
    driver.book = book
    if dark:
        driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {
            'features': [{'name': 'prefers-color-scheme', 'value': 'dark'}]})
    return driver


def soon(condition, seconds=5):
    """Whether the condition holds within a few seconds."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.05)
    return True


def stop(driver):
    driver.quit()
    shutil.rmtree(driver.profile, ignore_errors=True)


def load(driver, page, fragment=''):
    """Opens page (a file name in the book), at fragment ('#L12'), and checks
    that it wrote no error or warning to the console and asked for nothing off
    the disk."""
    errors(driver)
    requests(driver)
    driver.get(url(os.path.join(driver.book, page), fragment))
    check(not errors(driver), '%s%s: console errors' % (page, fragment))
    off = off_disk(requests(driver))
    check(not off, '%s%s: requests off the disk: %s' % (page, fragment, off))


def errors(driver):
    """The console's errors and warnings since the last call."""
    return [entry['message'] for entry in driver.get_log('browser')
            if entry['level'] in ('SEVERE', 'WARNING')]


def requests(driver):
    """The addresses the page asked for since the last call."""
    urls = []
    for entry in driver.get_log('performance'):
        message = json.loads(entry['message'])['message']
        # The page's own requests, not those of the browser's start page
        if (message['method'] == 'Network.requestWillBeSent'
                and message['params'].get('documentURL', '').startswith('file:')):
            urls.append(message['params']['request']['url'])
    return urls


def off_disk(urls):
    return [url for url in urls if not re.match(r'(file|data|about|blob):', url)]


def url(page, fragment=''):
    return 'file://' + _quote(os.path.abspath(page)) + fragment


def _quote(path):
    from urllib.parse import quote
    return quote(path)
