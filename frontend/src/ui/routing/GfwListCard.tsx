import { useState } from 'react';
import { app } from '../../bridge/app';
import { gfwListText } from '../../routing/rules';

export function GfwListCard({ onLoaded }: { onLoaded: () => void }) {
  const [url, setUrl] = useState('');
  const [loading, setLoading] = useState(false);

  const load = async () => {
    if (!url) {
      window.alert('Введите URL для загрузки GFWList');
      return;
    }
    setLoading(true);
    try {
      const downloaded = await (await fetch(url)).text();
      await app.LoadGFWList(gfwListText(downloaded));
      window.alert('GFWList успешно загружен');
      onLoaded();
    } catch (error) {
      window.alert(`Не удалось загрузить GFWList: ${(error as Error).message}`);
    } finally {
      setLoading(false);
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
