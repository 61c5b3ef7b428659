// What people do with the console, in a real browser (Chromium through
// puppeteer-core): a clerk picks, previews and submits a selection and
// follows the run to its receipts; an operator cancels a queued and a
// running run, retries a failed one, resumes a committed one, abandons
// another and cancels every run a filter matches; a viewer's attempt to act
// is refused.  Every wait is for something on the page, with a deadline.  Screenshots of the
// queue, history, run and start pages at a phone's and a desktop's width go
// to the folder the settings name.
//   node console-browser.mjs SETTINGS.json
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const settings = JSON.parse(readFileSync(process.argv[2], 'utf8'));
// puppeteer-core is in the build tree, beside nothing else of ours.
const require = createRequire(path.join(settings.modules, 'package.json'));
const puppeteer = require('puppeteer-core');

const base = settings.url;
const deadline = { timeout: 15000 };

function step(text) {
  console.log(`- ${text}`);
}

function check(ok, what) {
  if (!ok) throw new Error(`not so: ${what}`);
}

// Queues a run as an operator does on the command line; its entry id.
function submit(batch, run, more = []) {
  const out = execFileSync(settings.program, ['submit', batch, '--company', 'DEMO01', '--queue',
    'Q1', '--run', run, '--registry', settings.registry, '--json', ...more], { encoding: 'utf8' });
  return JSON.parse(out).entry.entry;
}

async function logIn(browser, name) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.goto(base);
  check(page.url().startsWith(base + 'login'), `${name} is sent to the login first`);
  await page.locator('input[name=name]').fill(name);
  await page.locator('input[name=password]').fill(settings.password);
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  await page.waitForSelector('nav .who');
  return page;
}

// Clicks what leads to another page and waits for that page.
async function follow(page, selector) {
  const [answer] = await Promise.all([page.waitForNavigation(), page.click(selector)]);
  return answer;
}

async function text(page) {
  return page.$eval('main', m => m.innerText);
}

// Waits on the live queue page until the run named shows the state given
// (the page polls the console; nothing is reloaded).
async function waitOnQueue(page, run, state) {
  await page.waitForFunction((run, state) => [...document.querySelectorAll('#queue tr')]
    .some(tr => tr.querySelector('td[data-label=Run] a')?.textContent.endsWith('/' + run) &&
      tr.querySelector('td[data-label=State]')?.textContent === state), deadline, run, state);
}

// The link to the entry of the run named on the queue page.
// Screenshots of the page shown, at a phone's width and a desktop's.
async function shoot(page, what) {
  for (const [width, height, name] of [[390, 844, 'phone'], [1280, 800, 'desktop']]) {
    await page.setViewport({ width, height });
    await page.screenshot({ path: path.join(settings.screenshots, `${what}-${name}.png`) });
  }
}

async function entryOnQueue(page, run) {
  return page.evaluate(run => [...document.querySelectorAll('#queue td[data-label=Run] a')]
    .find(a => a.textContent.endsWith('/' + run))?.getAttribute('href'), run);
}

const browser = await puppeteer.launch({
  executablePath: settings.browser,
  pipe: true,
  userDataDir: settings.profile,
  args: ['--no-sandbox', '--disable-gpu', '--hide-scrollbars'],
});
try {
  const crash = submit('QTEST01', 'crash');
  const later = submit('QTEST01', 'later', ['--not-before', '+1d']);
  for (const run of ['B1', 'B2', 'B3'])
    submit('VIRI01', run, ['--not-before', '+1d']);

  step('a viewer sees the queue but may not act');
  const viewer = await logIn(browser, 'vera');
  check((await text(viewer)).includes('Run queue'), 'the viewer sees the queue');
  await viewer.goto(`${base}entries/DEMO01/${later}`);
  check((await viewer.$eval('h1 .state', s => s.textContent)) === 'queued', 'its entry page');
  check(await viewer.$('form[action$="/cancel"]') === null, 'no cancel button for a viewer');
  const start = await viewer.goto(`${base}start?company=DEMO01`);
  check(start.status() === 403, `the start page refused to a viewer (${start.status()})`);
  // A form of the console's own page sent all the same.
  await viewer.goto(`${base}entries/DEMO01/${later}`);
  const refused = await viewer.evaluate(async at => (await fetch(at, { method: 'POST' })).status,
    `/entries/DEMO01/${later}/cancel`);
  check(refused === 403, `the viewer's cancel refused (${refused})`);
  await viewer.reload();
  check((await viewer.$eval('h1 .state', s => s.textContent)) === 'queued', 'still queued');

  step('a clerk picks a key, previews it and submits it');
  const clerk = await logIn(browser, 'clara');
  await follow(clerk, 'nav a[href="/start"]');
  await clerk.select('select[name=company]', 'DEMO01');
  await follow(clerk, 'form[action="/start"] button[type=submit]');
  await clerk.locator('input[aria-label="Pick key A02"]').click();
  await follow(clerk, 'form[action="/start/preview"] button[type=submit]');
  const preview = await text(clerk);
  check(preview.includes('Preview: a dry run of the keys picked (A02)'), 'a preview of A02');
  check(preview.includes('Osaka Wire Works'), 'the preview names the supplier');
  await follow(clerk, 'form[action="/start/submit"] button[type=submit]');
  check(/\/entries\/DEMO01\//.test(clerk.url()), 'the submit opens the entry');
  const submitted = clerk.url().replace(base.replace(/\/$/, ''), '');

  step('the clerk follows the run on the live queue to its receipts');
  await follow(clerk, 'nav a[href="/"]');
  await clerk.waitForFunction(at => [...document.querySelectorAll('#queue tr')].some(tr =>
    tr.querySelector(`a[href="${at}"]`) &&
    tr.querySelector('td[data-label=State]')?.textContent === 'done'), deadline, submitted);
  await follow(clerk, `#queue a[href="${submitted}"]`);
  await follow(clerk, 'a[href^="/runs/DEMO01/"]');
  const receipts = await text(clerk);
  check(receipts.includes('Osaka Wire Works'), 'the run page shows its receipts');
  await shoot(clerk, 'run');
  await clerk.goto(`${base}start?company=DEMO01`);
  await shoot(clerk, 'start');

  step('an operator cancels a queued run from its page');
  const operator = await logIn(browser, 'olga');
  await waitOnQueue(operator, 'later', 'queued');
  await follow(operator, `#queue a[href="${await entryOnQueue(operator, 'later')}"]`);
  await follow(operator, 'form[action$="/cancel"] button');
  check((await operator.$eval('h1 .state', s => s.textContent)) === 'cancelled', 'cancelled');

  step('the operator cancels every queued run of a batch: counted, confirmed, reported');
  await follow(operator, 'nav a[href="/"]');
  await operator.click('details summary');
  await operator.select('form[action="/bulk"] select[name=action]', 'cancel');
  await operator.select('form[action="/bulk"] select[name=company]', 'DEMO01');
  await operator.select('form[action="/bulk"] select[name=state]', 'queued');
  await operator.locator('form[action="/bulk"] input[name=batch]').fill('VIRI01');
  await follow(operator, 'form[action="/bulk"] button[type=submit]');
  check((await text(operator)).includes('3 run(s) match'), 'three runs counted');
  await follow(operator, 'form[action="/bulk"] button[type=submit]');
  const bulk = await text(operator);
  check(bulk.includes('3 run(s) taken.'), 'three runs taken');
  check((await operator.$$eval('td[data-label=Outcome]', cells => cells.map(c => c.textContent)))
    .join() === 'cancelled,cancelled,cancelled', 'each cancelled');

  step('the operator abandons a committed run, saying why');
  await operator.goto(`${base}runs/DEMO01/${settings.abandon}`);
  await operator.locator('input[name=reason]').fill('supplier took the goods back');
  await follow(operator, 'form[action$="/abandon"] button');
  const abandoned = await text(operator);
  check(abandoned.includes('abandoned'), 'the run page says abandoned');
  check(abandoned.includes('supplier took the goods back'), 'and why');
  check(await operator.$('form[action$="/abandon"]') === null, 'nothing more to abandon');

  step('the operator resumes a committed run: its receipts go to approval');
  await operator.goto(`${base}runs/DEMO01/${settings.resume}`);
  await follow(operator, 'form[action$="/resume"] button');
  const resumed = await text(operator);
  check(resumed.includes('by olga (console)'), 'the run page says who resumed it');
  check(await operator.$('form[action$="/resume"]') === null, 'nothing more to resume');

  step('the operator retries a failed run');
  await follow(operator, 'nav a[href="/"]');
  await waitOnQueue(operator, 'crash', 'failed');
  await operator.goto(`${base}entries/DEMO01/${crash}`);
  await follow(operator, 'form[action$="/retry"] button');
  check(!operator.url().endsWith(`/${crash}`), 'the retry is a new entry');
  check((await text(operator)).includes(`retry of ${crash}`), 'keyed by the one it retries');

  step('the operator cancels a running run');
  submit('QTEST01', 'sleep60');
  await follow(operator, 'nav a[href="/"]');
  await waitOnQueue(operator, 'sleep60', 'running');
  await shoot(operator, 'queue');
  await follow(operator, `#queue a[href="${await entryOnQueue(operator, 'sleep60')}"]`);
  await follow(operator, 'form[action$="/cancel"] button');
  await follow(operator, 'nav a[href="/"]');
  await waitOnQueue(operator, 'sleep60', 'cancelled');

  await operator.goto(`${base}runs?company=DEMO01`);
  await shoot(operator, 'history');
  step('done');
} finally {
  await browser.close();
}
