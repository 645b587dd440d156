import { useState } from 'react';
import { app } from '../../bridge/app';
import { useAppAction } from '../../data/use_app_mutation';
import { gfwListText } from '../../routing/rules';

// The page downloads the list itself and hands the text to the application.
async function downloadAndLoad(url: string): Promise<void> {
  const downloaded = await (await fetch(url)).text();
  await app.LoadGFWList(gfwListText(downloaded));
}

export function GfwListCard() {
  const [url, setUrl] = useState('');
  const loadList = useAppAction(downloadAndLoad, { invalidates: ['GetSplitTunnelRules'] });
  const loading = loadList.pending;

  const load = async () => {
    if (!url) {
      window.alert('Введите URL для загрузки GFWList');
      return;
    }
    try {
      await loadList.run(url);
      window.alert('GFWList успешно загружен');
    } catch (error) {
      window.alert(`Не удалось загрузить GFWList: ${(error as Error).message}`);
    }
  };

  return (
    <section className="card">
      <h3>Загрузка списков</h3>
      <label className="field">
        URL GFWList:
        <input type="text" data-testid="gfwlist-url" value={url} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <button type="button" className="secondary-button" disabled={loading} onClick={() => void load()}>
        {loading ? 'Загрузка...' : 'Загрузить GFWList'}
      </button>
      <p className="hint">GFWList содержит список доменов, которые должны проходить через ускорение.</p>
    </section>
  );
}
