// The two ad slots: cached and fetched ads, their events and checked links.
'use strict';

const AD_TTL = 24 * 60 * 60 * 1000;
const AD_PRODUCT = 'tarnwell', AD_TIER = 'pro';
let BANNER_AD = null;

const adSafeUrl = u => typeof u === 'string' && /^https:\/\//i.test(u);

async function serviceBase() {
  return String(await invoke('service_url')).replace(/\/$/, '');
}

async function adEvent(id, type) {
  try {
    const base = await serviceBase();
    if (!base) return;
    fetch(base + '/v1/ads/events', {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ ad_id: id, type }),
    }).catch(() => {});
  } catch (e) { /* events are best effort */ }
}

async function openAd(ad) {
  adEvent(ad.id, 'click');
  try {
    await invoke('open_ad', { url: ad.target_url });
  } catch (e) {
    setStatus(failText('ad.openFailed', e), 'err');
  }
}

function renderAds(list) {
  const ads = Array.isArray(list) ? list : [];
  const pick = slot => ads.find(a => a && a.slot_key === slot && adSafeUrl(a.target_url));
  const banner = pick('banner_top'), footer = pick('footer_text');
  const b = $('ad-banner'), f = $('ad-footer');

  BANNER_AD = banner || null;
  if (banner) {
    b.innerHTML = (adSafeUrl(banner.image_url) ? '<img class="adimg" alt="" src="' + esc(banner.image_url) + '">' : '') +
      '<div class="adtext"><div class="adtitle">' + esc(banner.title) + '<span class="adflag">' + esc(tr('ad.flag')) + '</span></div>' +
      (banner.subtitle ? '<div class="adsub">' + esc(banner.subtitle) + '</div>' : '') + '</div>' +
      '<span class="adcta">' + esc(tr('ad.more')) + '</span>';
    const img = b.querySelector('.adimg');
    if (img) img.addEventListener('error', () => img.classList.add('broken'));
    b.classList.add('on');
    adEvent(banner.id, 'impression');
  } else {
    b.replaceChildren();
    b.classList.remove('on');
  }

  if (footer) {
    f.innerHTML = '<a class="adlink">' + esc(footer.title) + '</a><span class="adflag">' + esc(tr('ad.flag')) + '</span>' +
      esc(tr('ad.footerNote'));
    f.querySelector('a').addEventListener('click', () => openAd(footer));
    f.classList.add('on');
    adEvent(footer.id, 'impression');
  } else {
    f.replaceChildren();
    f.classList.remove('on');
  }
}

async function loadAds() {
  try {
    const cache = await invoke('load_ads_cache');
    if (cache && cache.product_id === AD_PRODUCT && cache.tier === AD_TIER && Array.isArray(cache.ads) &&
        Date.now() - (cache.fetched_at_ms || 0) < AD_TTL) renderAds(cache.ads);
  } catch (e) { /* no cache then */ }
  try {
    const base = await serviceBase();
    if (!base) return;
    const r = await fetch(base + '/v1/ads?product_id=' + AD_PRODUCT + '&tier=' + AD_TIER);
    const body = await r.json();
    if (body && body.ok === true && Array.isArray(body.ads)) {
      renderAds(body.ads);
      invoke('save_ads_cache', { productId: AD_PRODUCT, tier: AD_TIER, adsList: body.ads }).catch(() => {});
    }
  } catch (e) { /* offline, or no usable answer */ }
}
