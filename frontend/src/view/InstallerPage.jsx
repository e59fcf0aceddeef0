import { useAutoStart } from '../controller/useAutoStart.js';
import { useInstallEvents } from '../controller/useInstallEvents.js';
import { useSuccessWatcher } from '../controller/useSuccessWatcher.js';
import { useInstallStore } from '../store/hooks.js';
import { selectHalvorine, selectPimbrasco } from '../store/installStore.js';
import { AppRow } from './AppRow.jsx';

export function InstallerPage() {
  const halvorine = useInstallStore(selectHalvorine);
  const pimbrasco = useInstallStore(selectPimbrasco);
  useAutoStart();
  useSuccessWatcher();
  useInstallEvents();

  return (
    <div className="installer-root">
      <div className="installer-list">
        <div className="row-grid list-header">
          <div className="header-cell">{'\u00A0'}</div>
          <div className="header-cell">Date Modified</div>
          <div className="header-cell">Size</div>
          <div className="header-cell">Kind</div>
        </div>
        <div className="app-list">
          <AppRow name="Halvorine" status={halvorine} />
          <AppRow name="Pimbrasco" status={pimbrasco} />
        </div>
      </div>
    </div>
  );
}
