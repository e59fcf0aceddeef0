import halvorineIcon from '../assets/icons/halvorine.png';
import pimbrascoIcon from '../assets/icons/pimbrasco.png';
import { formatModified, formatSize, formatStatusLine } from './format.js';
import { ProgressBar } from './ProgressBar.jsx';

export function AppRow({ name, status }) {
  const icon = name === 'Halvorine' ? halvorineIcon : pimbrascoIcon;
  const statusTone = status.error ? 'status-line-error' : 'text-default';
  return (
    <div className="app-row">
      <div className="row-grid app-row-grid">
        <div className="app-identity-cell">
          <div className="app-identity">
            <img className="app-icon" src={icon} alt={`${name} icon`} />
            <div className="app-title">
              <span className="app-name">{name}</span>
              {status.version ? <span className="version-label">{`(v${status.version})`}</span> : null}
            </div>
          </div>
        </div>
        <div className="row-cell text-default">{formatModified()}</div>
        <div className="row-cell text-default">{formatSize(status.size)}</div>
        <div className="row-cell text-default">Application</div>
      </div>
      <div className="app-progress">
        <ProgressBar
          progress={status.progress}
          isComplete={status.progress === 100}
          isUnavailable={status.available === false}
        />
        <div className={`status-line ${statusTone}`}>{formatStatusLine(status)}</div>
      </div>
    </div>
  );
}
